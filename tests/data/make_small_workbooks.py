#!/usr/bin/env python3
"""Writes small workbooks for the reader's tests:

strings.xlsx and strings.ods: one sheet "Texts" whose text cells follow empty texts, so that a reader
which skips an empty entry of a string table hands every later cell the wrong text. Column A holds, in
order: "first", an empty text, "second", an empty text, "third", "rich" (in the .xlsx a rich text of
two runs with a phonetic reading), "last & least", "£1,250.75", and in A9 the number 12.5. In the
.xlsx the texts are entries of the shared string table (the empty ones as <si><t/></si> and <si/>).

piece.xlsx: one sheet "Piece" of numbers in column A (A1 to A20 hold their row number) whose sheet
part is long enough to be unpacked in pieces (blanks inside B10's tag make it so); the type of B10, an
inline string "inline", is written across the end of the first 256 KiB of the part, and no other cell
has a type.

errors.xlsx: one sheet "Errors" whose column A holds the error constants #NAME?, #DIV/0!, #N/A,
#VALUE!, #REF!, #NUM! and #NULL!, and B1 a formula whose cached result is #NAME?.

layout.xlsx: a workbook laid out as some writers do: elements with a namespace prefix (x:), a sheet
part at xl/sheets/one.xml and the styles named from the archive's root, a row and cells without their
place written, dates counted from 1904, and the sheet part stored last. Sheet "Layout": A1 the number 1 and B1 the inline string "inline" (two runs),
both without r=; row 2 without r=: A2 the number 0 under built-in date format 14 (1904-01-01 in
that count), B2 1.5 under built-in format 2 (0.00), C2 a number under a custom date format
(yyyy-mm-dd, 366 being 1905-01-01); A3 an array formula whose cached result is 2; B3 a formula whose
text and cached text hold an ampersand written as an entity.

Run: python3 make_small_workbooks.py DIR
"""
import os
import sys
import zipfile

NS = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"'
REL_NS = 'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"'

SHARED = [
    "<si><t>first</t></si>",
    "<si><t/></si>",
    "<si><t>second</t></si>",
    "<si/>",
    "<si><t>third</t></si>",
    "<si><r><rPr><b/></rPr><t>ri</t></r><r><t>ch</t></r><rPh sb=\"0\" eb=\"1\"><t>RI</t></rPh></si>",
    "<si><t>last &amp; least</t></si>",
    "<si><t>\u00a31,250.75</t></si>",
]
ERRORS = ["#NAME?", "#DIV/0!", "#N/A", "#VALUE!", "#REF!", "#NUM!", "#NULL!"]


def xlsx(path, sheet_name, rows, shared=None, sheet_part=None):
    types = ('<Override PartName="/xl/sharedStrings.xml" ContentType="application/'
             'vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/>' if shared else "")
    rel = ('<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/'
           'relationships/sharedStrings" Target="sharedStrings.xml"/>' if shared else "")
    files = {
        "[Content_Types].xml":
            '<?xml version="1.0" encoding="UTF-8"?>'
            '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
            '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
            '<Default Extension="xml" ContentType="application/xml"/>'
            '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
            '<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
            '%s</Types>' % types,
        "_rels/.rels":
            '<?xml version="1.0" encoding="UTF-8"?>'
            '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
            '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/>'
            '</Relationships>',
        "xl/workbook.xml":
            '<?xml version="1.0" encoding="UTF-8"?><workbook %s %s><sheets>'
            '<sheet name="%s" sheetId="1" r:id="rId1"/></sheets></workbook>' % (NS, REL_NS, sheet_name),
        "xl/_rels/workbook.xml.rels":
            '<?xml version="1.0" encoding="UTF-8"?>'
            '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
            '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>'
            '%s</Relationships>' % rel,
        "xl/worksheets/sheet1.xml":
            '<?xml version="1.0" encoding="UTF-8"?><worksheet %s><sheetData>%s</sheetData></worksheet>'
            % (NS, "".join('<row r="%d">%s</row>' % (i + 1, r) for i, r in enumerate(rows))),
    }
    if sheet_part:
        files["xl/worksheets/sheet1.xml"] = sheet_part
    if shared:
        files["xl/sharedStrings.xml"] = (
            '<?xml version="1.0" encoding="UTF-8"?><sst %s count="%d" uniqueCount="%d">%s</sst>'
            % (NS, len(shared), len(shared), "".join(shared)))
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, text in files.items():
            z.writestr(name, text)


def strings_xlsx(path):
    rows = ['<c r="A%d" t="s"><v>%d</v></c>' % (i + 1, i) for i in range(len(SHARED))]
    rows.append('<c r="A9"><v>12.5</v></c>')
    xlsx(path, "Texts", rows, SHARED)


def errors_xlsx(path):
    rows = ['<c r="A%d" t="e"><v>%s</v></c>' % (i + 1, e) for i, e in enumerate(ERRORS)]
    rows[0] += '<c r="B1" t="e"><f>NOSUCHNAME</f><v>#NAME?</v></c>'
    xlsx(path, "Errors", rows)


def piece_xlsx(path):
    piece = 256 * 1024
    head = '<?xml version="1.0" encoding="UTF-8"?><worksheet %s><sheetData>' % NS
    body = ""
    for r in range(1, 21):
        row = '<row r="%d"><c r="A%d"><v>%d</v></c>' % (r, r, r)
        if r == 10:
            # Blanks that put the cell's type a few bytes before the end of the first piece.
            offset = len(head) + len(body) + len(row) + len('<c r="B10" ')
            pad = piece - 4 - offset
            assert pad >= 0
            row += '<c r="B10" %st="inlineStr"><is><t>inline</t></is></c>' % (" " * pad)
            assert (head + body + row).index('t="inlineStr"') == piece - 4
        body += row + "</row>"
    xlsx(path, "Piece", [], sheet_part=head + body + "</sheetData></worksheet>")


def layout_xlsx(path):
    ns = 'xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main"'
    pkg = "http://schemas.openxmlformats.org/package/2006/relationships"
    rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
    sheet = (
        '<?xml version="1.0" encoding="UTF-8"?><x:worksheet %s><x:sheetData>'
        '<x:row r="1"><x:c><x:v>1</x:v></x:c>'
        '<x:c t="inlineStr"><x:is><x:r><x:t>in</x:t></x:r><x:r><x:t>line</x:t></x:r></x:is></x:c></x:row>'
        '<x:row><x:c r="A2" s="1"><x:v>0</x:v></x:c><x:c r="B2" s="2"><x:v>1.5</x:v></x:c>'
        '<x:c r="C2" s="3"><x:v>366</x:v></x:c></x:row>'
        '<x:row r="3"><x:c r="A3"><x:f t="array" ref="A3">SUM(A1*2)</x:f><x:v>2</x:v></x:c>'
        '<x:c r="B3" t="str"><x:f>"a&amp;"&amp;"b"</x:f><x:v>a&amp;b</x:v></x:c></x:row>'
        '</x:sheetData></x:worksheet>' % ns)
    files = [
        ("[Content_Types].xml",
         '<?xml version="1.0" encoding="UTF-8"?>'
         '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
         '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
         '<Default Extension="xml" ContentType="application/xml"/>'
         '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
         '<Override PartName="/xl/sheets/one.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
         '<Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>'
         '</Types>'),
        ("_rels/.rels",
         '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="%s">'
         '<Relationship Id="rId1" Type="%s/officeDocument" Target="xl/workbook.xml"/></Relationships>' % (pkg, rel)),
        ("xl/workbook.xml",
         '<?xml version="1.0" encoding="UTF-8"?><x:workbook %s xmlns:r="%s"><x:workbookPr date1904="1"/>'
         '<x:sheets><x:sheet name="Layout" sheetId="1" r:id="rId1"/></x:sheets></x:workbook>' % (ns, rel)),
        ("xl/_rels/workbook.xml.rels",
         '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="%s">'
         '<Relationship Id="rId1" Type="%s/worksheet" Target="sheets/one.xml"/>'
         '<Relationship Id="rId2" Type="%s/styles" Target="/xl/styles.xml"/></Relationships>' % (pkg, rel, rel)),
        ("xl/styles.xml",
         '<?xml version="1.0" encoding="UTF-8"?><x:styleSheet %s>'
         '<x:numFmts count="1"><x:numFmt numFmtId="170" formatCode="yyyy\\-mm\\-dd"/></x:numFmts>'
         '<x:cellStyleXfs count="1"><x:xf numFmtId="14"/></x:cellStyleXfs>'
         '<x:cellXfs count="4"><x:xf numFmtId="0"/><x:xf numFmtId="14" applyNumberFormat="1"/>'
         '<x:xf numFmtId="2" applyNumberFormat="1"/><x:xf numFmtId="170" applyNumberFormat="1"/></x:cellXfs>'
         '<x:dxfs count="1"><x:dxf><x:numFmt numFmtId="2" formatCode="yyyy"/></x:dxf></x:dxfs>'
         '</x:styleSheet>' % ns),
        ("xl/sheets/one.xml", sheet),
    ]
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, text in files:
            z.writestr(name, text)


ODS_TEXTS = ["first", "", "second", "", "third", "rich", "last &amp; least", "\u00a31,250.75"]


def strings_ods(path):
    def text_cell(t):
        para = "<text:p/>" if t == "" else "<text:p>%s</text:p>" % t
        return ('<table:table-row><table:table-cell office:value-type="string" calcext:value-type="string">'
                '%s</table:table-cell></table:table-row>' % para)
    rows = "".join(text_cell(t) for t in ODS_TEXTS)
    rows += ('<table:table-row><table:table-cell office:value-type="float" office:value="12.5" '
             'calcext:value-type="float"><text:p>12.5</text:p></table:table-cell></table:table-row>')
    content = (
        '<?xml version="1.0" encoding="UTF-8"?>'
        '<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
        'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
        'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" '
        'xmlns:calcext="urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0" office:version="1.2">'
        '<office:body><office:spreadsheet><table:table table:name="Texts">'
        '<table:table-column/>%s</table:table></office:spreadsheet></office:body></office:document-content>' % rows)
    manifest = (
        '<?xml version="1.0" encoding="UTF-8"?>'
        '<manifest:manifest xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0" manifest:version="1.2">'
        '<manifest:file-entry manifest:full-path="/" manifest:media-type="application/vnd.oasis.opendocument.spreadsheet"/>'
        '<manifest:file-entry manifest:full-path="content.xml" manifest:media-type="text/xml"/>'
        '</manifest:manifest>')
    with zipfile.ZipFile(path, "w") as z:
        z.writestr("mimetype", "application/vnd.oasis.opendocument.spreadsheet", zipfile.ZIP_STORED)
        z.writestr("content.xml", content, zipfile.ZIP_DEFLATED)
        z.writestr("META-INF/manifest.xml", manifest, zipfile.ZIP_DEFLATED)


if __name__ == "__main__":
    out = sys.argv[1]
    strings_xlsx(os.path.join(out, "strings.xlsx"))
    strings_ods(os.path.join(out, "strings.ods"))
    errors_xlsx(os.path.join(out, "errors.xlsx"))
    piece_xlsx(os.path.join(out, "piece.xlsx"))
    layout_xlsx(os.path.join(out, "layout.xlsx"))
