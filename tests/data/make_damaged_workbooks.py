#!/usr/bin/env python3
"""Writes damaged workbooks that once crashed the reader or took its memory, into tests/data/damaged
beside the ones found by fuzzing (null-deref.ods, parser-assertion.ods, zip-seek.xlsx):

attribute-entity-at-end.xlsx: the sheet part ends inside an attribute value that is never closed, just
after two character references ("&amp;&amp;"): orcus's XML parser stepped past the end of the part.
text-entity-at-end.xlsx: the same inside a cell's text.
packed-size-beyond-file.xlsx: a small workbook whose central directory declares a packed size of
4,294,967,053 bytes for its first part; a reader that allocates what the directory declares takes
4 GB.

Run: python3 make_damaged_workbooks.py DIR
"""
import io
import os
import struct
import sys
import zipfile

CONTENT_TYPES = (
    '<?xml version="1.0" encoding="UTF-8"?>'
    '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
    '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
    '<Default Extension="xml" ContentType="application/xml"/>'
    '<Override PartName="/xl/workbook.xml" '
    'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
    '</Types>')
RELS = (
    '<?xml version="1.0" encoding="UTF-8"?>'
    '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
    '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/'
    'officeDocument" Target="xl/workbook.xml"/></Relationships>')
WORKBOOK = (
    '<?xml version="1.0" encoding="UTF-8"?>'
    '<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" '
    'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">'
    '<sheets><sheet name="One" sheetId="1" r:id="rId1"/></sheets></workbook>')
WORKBOOK_RELS = (
    '<?xml version="1.0" encoding="UTF-8"?>'
    '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
    '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/'
    'worksheet" Target="worksheets/sheet1.xml"/></Relationships>')
SHEET_START = ('<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">'
               '<sheetData><row r="1">')


def workbook(sheet):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for name, text in (("[Content_Types].xml", CONTENT_TYPES), ("_rels/.rels", RELS),
                           ("xl/workbook.xml", WORKBOOK), ("xl/_rels/workbook.xml.rels", WORKBOOK_RELS),
                           ("xl/worksheets/sheet1.xml", sheet)):
            info = zipfile.ZipInfo(name, date_time=(2024, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, text)
    return out.getvalue()


def packed_size_beyond_file():
    data = bytearray(workbook(SHEET_START + '<c r="A1"><v>1</v></c></row></sheetData></worksheet>'))
    central = data.index(b"PK\x01\x02")
    struct.pack_into("<I", data, central + 20, 4294967053)
    return bytes(data)


def main():
    folder = sys.argv[1]
    files = {
        "attribute-entity-at-end.xlsx": workbook(SHEET_START + '<c r="A1" t="&amp;&amp;'),
        "text-entity-at-end.xlsx": workbook(SHEET_START + '<c r="A1" t="str"><v>&amp;&amp;'),
        "packed-size-beyond-file.xlsx": packed_size_beyond_file(),
    }
    for name, data in files.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
