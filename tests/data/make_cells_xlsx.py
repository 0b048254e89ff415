#!/usr/bin/env python3
"""Writes cells.xlsx: a small workbook of three sheets whose cells cover the kinds of content a
company's figures come in (numbers, texts in accounting form, a date, a logical value, an error,
formulas with cached results, a shared formula, cross-sheet references and inline-string cells).

Run: python3 make_cells_xlsx.py cells.xlsx
"""
import sys
import zipfile
from xml.sax.saxutils import escape

# (reference, kind, value, formula)
FIGURES = [
    ("A1", "n", "1234.5", None),
    ("A2", "n", "0.123456", None),
    ("A3", "s", "1.005", None),
    ("A4", "s", "\u00a30.125", None),
    ("A5", "s", "\u00a30.375", None),
    ("A6", "s", "(2,500.00)", None),
    ("A7", "s", "$1,000", None),
    ("A8", "s", "\u00a31,234.567", None),
    ("A9", "s", "  12.5  ", None),
    ("A10", "s", "1,234,567.89", None),
    ("A11", "s", "12.5%", None),
    ("A12", "s", "1 234", None),
    ("A13", "s", "abc", None),
    ("A14", "blank", "", None),
    ("A15", "d", "45291.5", None),  # 2023-12-31 12:00 with a date format
    ("A16", "b", "1", None),
    ("A17", "n", "-321", None),
    ("A18", "n", "2.5", None),
    ("A19", "n", "1E-7", None),
    ("A20", "n", "123456789012345678", None),
    ("B1", "n", "2469", "A1*2"),
    ("B2", "n", "11", "Third!A1+1"),
    ("B3", "inline", "inline text", None),
    ("B4", "e", "#DIV/0!", "1/0"),
    ("B5", "str", "abcabc", "A13&amp;A13"),
    ("B6", "b", "0", "1&gt;2"),
    ("B7", "e", "#N/A", None),
    ("B8", "b", "1", None),
    ("C1", "n", "10", None),
    ("C2", "n", "20", None),
    ("D1", "n", "20", "C1*2"),       # shared formula master
    ("D2", "n", "40", "shared:0"),    # shared formula child
    ("E1", "inline", "42.5", None),
]
SECOND = [("A1", "n", "7", None)]
THIRD = [("A1", "n", "10", None), ("B3", "n", "99.99", None), ("C3", "n", "5", "B3-94.99")]


def cell_xml(ref, kind, value, formula, strings):
    f = ""
    if formula and formula.startswith("shared:"):
        f = '<f t="shared" si="%s"/>' % formula.split(":")[1]
    elif formula and ref == "D1":
        f = '<f t="shared" ref="D1:D2" si="0">%s</f>' % formula
    elif formula:
        f = "<f>%s</f>" % formula
    if kind == "n":
        return '<c r="%s">%s<v>%s</v></c>' % (ref, f, value)
    if kind == "d":
        return '<c r="%s" s="1"><v>%s</v></c>' % (ref, value)
    if kind == "s":
        strings.append(value)
        return '<c r="%s" t="s"><v>%d</v></c>' % (ref, len(strings) - 1)
    if kind == "b":
        return '<c r="%s" t="b">%s<v>%s</v></c>' % (ref, f, value)
    if kind == "e":
        return '<c r="%s" t="e">%s<v>%s</v></c>' % (ref, f, escape(value))
    if kind == "str":
        return '<c r="%s" t="str">%s<v>%s</v></c>' % (ref, f, value)
    if kind == "blank":
        return '<c r="%s"/>' % ref
    if kind == "inline":
        return '<c r="%s" t="inlineStr"><is><t>%s</t></is></c>' % (ref, escape(value))
    raise ValueError(kind)


def row_number(ref):
    return int("".join(ch for ch in ref if ch.isdigit()))


def sheet_xml(cells, strings, active):
    rows = {}
    for c in cells:
        rows.setdefault(row_number(c[0]), []).append(cell_xml(*c, strings))
    body = "".join('<row r="%d">%s</row>' % (r, "".join(rows[r])) for r in sorted(rows))
    view = '<sheetViews><sheetView workbookViewId="0"%s/></sheetViews>' % (' tabSelected="1"' if active else "")
    return ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
            '<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">'
            '%s<sheetData>%s</sheetData></worksheet>' % (view, body))


def main(path):
    strings = []
    sheets = [("Figures", FIGURES), ("Second", SECOND), ("Third", THIRD)]
    active = 1
    sheet_parts = [sheet_xml(cells, strings, i == active) for i, (_, cells) in enumerate(sheets)]
    sst = "".join("<si><t xml:space=\"preserve\">%s</t></si>" % escape(s) for s in strings)
    ns = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"'
    rel_ns = 'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"'
    files = {
        "[Content_Types].xml":
            '<?xml version="1.0" encoding="UTF-8"?>'
            '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
            '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
            '<Default Extension="xml" ContentType="application/xml"/>'
            '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
            + "".join('<Override PartName="/xl/worksheets/sheet%d.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>' % (i + 1) for i in range(len(sheets)))
            + '<Override PartName="/xl/sharedStrings.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/>'
            '<Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>'
            '</Types>',
        "_rels/.rels":
            '<?xml version="1.0" encoding="UTF-8"?>'
            '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
            '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/>'
            '</Relationships>',
        "xl/workbook.xml":
            '<?xml version="1.0" encoding="UTF-8"?><workbook %s %s><bookViews><workbookView activeTab="%d"/></bookViews><sheets>%s</sheets></workbook>'
            % (ns, rel_ns, active, "".join('<sheet name="%s" sheetId="%d" r:id="rId%d"/>' % (n, i + 1, i + 1) for i, (n, _) in enumerate(sheets))),
        "xl/_rels/workbook.xml.rels":
            '<?xml version="1.0" encoding="UTF-8"?>'
            '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
            + "".join('<Relationship Id="rId%d" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet%d.xml"/>' % (i + 1, i + 1) for i in range(len(sheets)))
            + '<Relationship Id="rId%d" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/>' % (len(sheets) + 1)
            + '<Relationship Id="rId%d" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>' % (len(sheets) + 2)
            + '</Relationships>',
        "xl/sharedStrings.xml":
            '<?xml version="1.0" encoding="UTF-8"?><sst %s count="%d" uniqueCount="%d">%s</sst>' % (ns, len(strings), len(strings), sst),
        "xl/styles.xml":
            '<?xml version="1.0" encoding="UTF-8"?><styleSheet %s>'
            '<numFmts count="1"><numFmt numFmtId="164" formatCode="dd/mm/yyyy hh:mm"/></numFmts>'
            '<fonts count="1"><font><sz val="11"/><name val="Calibri"/></font></fonts>'
            '<fills count="1"><fill><patternFill patternType="none"/></fill></fills>'
            '<borders count="1"><border/></borders>'
            '<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>'
            '<cellXfs count="2"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>'
            '<xf numFmtId="164" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/></cellXfs>'
            '</styleSheet>' % ns,
    }
    for i, part in enumerate(sheet_parts):
        files["xl/worksheets/sheet%d.xml" % (i + 1)] = part
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, text in files.items():
            z.writestr(name, text)


if __name__ == "__main__":
    main(sys.argv[1])
