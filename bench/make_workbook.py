#!/usr/bin/env python3
"""Writes a one-sheet .xlsx of ROWS x 8 cells: six numbers and two formulas per row (a quarter of the
cells), the formulas with their results cached as a spreadsheet program saves them.

Usage: make_workbook.py OUT.xlsx [ROWS]   (default 125000 rows: 1,000,000 cells)
Prints the cell count and the sum of every cell's value with two decimals.
"""
import random
import sys
import zipfile
from decimal import Decimal

NS = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"'
REL_NS = 'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"'
COLS = "ABCDEFGH"


def main(path, rows):
    rnd = random.Random(20261212)
    total = Decimal(0)
    cells = 0
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=6) as z:
        z.writestr("[Content_Types].xml",
                   '<?xml version="1.0" encoding="UTF-8"?>'
                   '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
                   '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
                   '<Default Extension="xml" ContentType="application/xml"/>'
                   '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
                   '<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
                   '</Types>')
        z.writestr("_rels/.rels",
                   '<?xml version="1.0" encoding="UTF-8"?>'
                   '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                   '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/>'
                   '</Relationships>')
        z.writestr("xl/workbook.xml",
                   '<?xml version="1.0" encoding="UTF-8"?><workbook %s %s><sheets>'
                   '<sheet name="Figures" sheetId="1" r:id="rId1"/></sheets></workbook>' % (NS, REL_NS))
        z.writestr("xl/_rels/workbook.xml.rels",
                   '<?xml version="1.0" encoding="UTF-8"?>'
                   '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                   '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>'
                   '</Relationships>')
        with z.open("xl/worksheets/sheet1.xml", "w") as sheet:
            sheet.write(('<?xml version="1.0" encoding="UTF-8"?><worksheet %s><sheetData>' % NS).encode())
            chunk = []
            for r in range(1, rows + 1):
                values = [Decimal(rnd.randint(-100000, 10000000)) / 100 for _ in range(6)]
                g = values[0] + values[1]
                h = g - values[2]
                parts = ['<row r="%d">' % r]
                for c, v in enumerate(values):
                    parts.append('<c r="%s%d"><v>%s</v></c>' % (COLS[c], r, v))
                parts.append('<c r="G%d"><f>A%d+B%d</f><v>%s</v></c>' % (r, r, r, g))
                parts.append('<c r="H%d"><f>G%d-C%d</f><v>%s</v></c>' % (r, r, r, h))
                parts.append("</row>")
                chunk.append("".join(parts))
                total += sum(values) + g + h
                cells += 8
                if len(chunk) == 5000:
                    sheet.write("".join(chunk).encode())
                    chunk = []
            sheet.write(("".join(chunk) + "</sheetData></worksheet>").encode())
    print("cells=%d numeric_sum=%.2f" % (cells, total))


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 125000)
