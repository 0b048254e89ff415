#!/usr/bin/env python3
"""Writes examples/example-vat-quarter.xlsx: a small business's VAT records for one quarter.

The workbook is kept as a bookkeeper keeps one: a sales day book, a purchases day book and a
return sheet whose nine cells compute the nine VAT boxes from the two books. It is written as a
flat OpenDocument spreadsheet, converted to .xlsx by LibreOffice (so the file carries the cached
formula results a spreadsheet program writes), and then read back to check that the return
obeys the tax authority's rules.

    examples/make_example_workbook.py [output.xlsx]

Needs python3 and LibreOffice Calc (Debian: libreoffice-calc).
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile
from datetime import date
from decimal import ROUND_HALF_UP, Decimal
from xml.etree import ElementTree as ET
from xml.sax.saxutils import escape

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_OUTPUT = os.path.join(HERE, "example-vat-quarter.xlsx")

COMPANY = "Lagan Valley Joinery Ltd"
QUARTER = "1 July 2026 to 30 September 2026"
RATE = Decimal("0.20")

# Sales: date, invoice, customer, net (UK), goods sold to EU customers (zero-rated, net).
SALES = [
    (date(2026, 7, 3), "INV-0412", "Ormeau Kitchens", "4850.00", "0"),
    (date(2026, 7, 9), "INV-0413", "Mrs A. Doherty", "1275.50", "0"),
    (date(2026, 7, 17), "INV-0414", "Castlereagh Builders", "9320.75", "0"),
    (date(2026, 7, 28), "INV-0415", "Ballyhackamore Cafe", "2140.00", "0"),
    (date(2026, 8, 4), "INV-0416", "Donegal Timber Homes (IE)", "0", "6480.00"),
    (date(2026, 8, 12), "INV-0417", "Mr P. Lennon", "865.25", "0"),
    (date(2026, 8, 21), "INV-0418", "Castlereagh Builders", "7455.40", "0"),
    (date(2026, 8, 29), "INV-0419", "Holywood Dental Practice", "3310.00", "0"),
    (date(2026, 9, 5), "INV-0420", "Ormeau Kitchens", "5025.60", "0"),
    (date(2026, 9, 14), "INV-0421", "Dundalk Interiors (IE)", "0", "3915.35"),
    (date(2026, 9, 22), "INV-0422", "Mrs K. Boyle", "1498.99", "0"),
    (date(2026, 9, 29), "INV-0423", "Lisburn Primary School", "6740.00", "0"),
]

# Purchases: date, supplier, what, net (UK), VAT charged, goods acquired from the EU (net),
# VAT due on those acquisitions (accounted for on the return, reclaimed the same quarter).
PURCHASES = [
    (date(2026, 7, 1), "Belfast Timber Supplies", "Oak and ash boards", "3120.00", None, "0", "0"),
    (date(2026, 7, 6), "Harbour Tool Hire", "Planer hire", "285.00", None, "0", "0"),
    (date(2026, 7, 15), "Kilkenny Hardwoods (IE)", "Walnut boards", "0", None, "2460.00", None),
    (date(2026, 7, 24), "NI Electricity", "Workshop power", "612.40", "30.62", "0", "0"),
    (date(2026, 7, 31), "Castle Ironmongery", "Hinges and fittings", "438.75", None, "0", "0"),
    (date(2026, 8, 7), "Belfast Timber Supplies", "Birch ply sheets", "2785.20", None, "0", "0"),
    (date(2026, 8, 14), "Mourne Van Leasing", "Van lease August", "395.00", None, "0", "0"),
    (date(2026, 8, 20), "Finishing Supplies Ltd", "Oils, lacquers, abrasives", "527.35", None, "0", "0"),
    (date(2026, 8, 27), "Rotterdam Machinery BV (NL)", "Dust extractor", "0", None, "1850.00", None),
    (date(2026, 9, 3), "Harbour Tool Hire", "Saw hire", "190.00", None, "0", "0"),
    (date(2026, 9, 10), "Belfast Timber Supplies", "Oak boards", "3464.80", None, "0", "0"),
    (date(2026, 9, 16), "Mourne Van Leasing", "Van lease September", "395.00", None, "0", "0"),
    (date(2026, 9, 24), "Office Essentials", "Stationery", "86.49", None, "0", "0"),
    (date(2026, 9, 30), "Quay Accountancy", "Bookkeeping, quarter", "450.00", None, "0", "0"),
]


def money(text):
    return Decimal(text)


def vat_on(net):
    return (net * RATE).quantize(Decimal("0.01"), rounding=ROUND_HALF_UP)


def sales_rows():
    rows = []
    for day, invoice, customer, net, eu in SALES:
        net, eu = money(net), money(eu)
        rows.append((day, invoice, customer, net, vat_on(net), eu))
    return rows


def purchase_rows():
    rows = []
    for day, supplier, what, net, vat, eu, eu_vat in PURCHASES:
        net, eu = money(net), money(eu)
        vat = money(vat) if vat is not None else vat_on(net)
        eu_vat = money(eu_vat) if eu_vat is not None else vat_on(eu)
        rows.append((day, supplier, what, net, vat, eu, eu_vat))
    return rows


def expected_boxes():
    s, p = sales_rows(), purchase_rows()
    sales_net = sum(r[3] for r in s)
    sales_vat = sum(r[4] for r in s)
    sales_eu = sum(r[5] for r in s)
    buy_net = sum(r[3] for r in p)
    buy_vat = sum(r[4] for r in p)
    buy_eu = sum(r[5] for r in p)
    buy_eu_vat = sum(r[6] for r in p)
    b1, b2 = sales_vat, buy_eu_vat
    b3 = b1 + b2
    b4 = buy_vat + buy_eu_vat
    b5 = abs(b3 - b4)
    whole = lambda d: Decimal(int(d))  # whole pounds, pence left off
    return [b1, b2, b3, b4, b5, whole(sales_net + sales_eu), whole(buy_net + buy_eu), whole(sales_eu), whole(buy_eu)]


# ---- flat OpenDocument writing ------------------------------------------------------------------

def cell_text(text, style=None):
    st = f' table:style-name="{style}"' if style else ""
    return f'<table:table-cell office:value-type="string"{st}><text:p>{escape(text)}</text:p></table:table-cell>'


def cell_number(value, style="money"):
    return (f'<table:table-cell table:style-name="{style}" office:value-type="float" office:value="{value}">'
            f"<text:p>{value}</text:p></table:table-cell>")


def cell_date(day):
    iso = day.isoformat()
    return (f'<table:table-cell table:style-name="day" office:value-type="date" office:date-value="{iso}">'
            f"<text:p>{day.strftime('%d/%m/%Y')}</text:p></table:table-cell>")


def cell_formula(formula, value, style="money"):
    return (f'<table:table-cell table:style-name="{style}" table:formula="of:={escape(formula)}" '
            f'office:value-type="float" office:value="{value}"><text:p>{value}</text:p></table:table-cell>')


def empty(n=1):
    return "<table:table-cell/>" * n


def row(*cells):
    return "<table:table-row>" + "".join(cells) + "</table:table-row>"


def table(name, widths, rows):
    cols = "".join(f'<table:table-column table:style-name="{w}"/>' for w in widths)
    return f'<table:table table:name="{escape(name)}">{cols}{"".join(rows)}</table:table>'


def sales_sheet():
    s = sales_rows()
    first, last = 4, 3 + len(s)  # spreadsheet rows of the first and last invoice
    total = last + 1
    rows = [
        row(cell_text(f"{COMPANY}: sales day book", "title")),
        row(cell_text(f"Quarter {QUARTER}")),
        row(*(cell_text(h, "head") for h in
              ["Date", "Invoice", "Customer", "Net (UK)", "VAT 20%", "Net (EU goods, zero-rated)", "Gross"])),
    ]
    for i, (day, invoice, customer, net, vat, eu) in enumerate(s):
        r = first + i
        rows.append(row(cell_date(day), cell_text(invoice), cell_text(customer), cell_number(net),
                        cell_number(vat), cell_number(eu),
                        cell_formula(f"[.D{r}]+[.E{r}]+[.F{r}]", net + vat + eu)))
    sums = [sum(x[k] for x in s) for k in (3, 4, 5)]
    rows.append(row(cell_text("Total", "head"), empty(2),
                    cell_formula(f"SUM([.D{first}:.D{last}])", sums[0], "total"),
                    cell_formula(f"SUM([.E{first}:.E{last}])", sums[1], "total"),
                    cell_formula(f"SUM([.F{first}:.F{last}])", sums[2], "total"),
                    cell_formula(f"SUM([.G{first}:.G{last}])", sum(sums), "total")))
    return table("Sales", ["c_date", "c_short", "c_long", "c_money", "c_money", "c_money", "c_money"], rows), total


def purchases_sheet():
    p = purchase_rows()
    first, last = 4, 3 + len(p)
    total = last + 1
    rows = [
        row(cell_text(f"{COMPANY}: purchases day book", "title")),
        row(cell_text(f"Quarter {QUARTER}")),
        row(*(cell_text(h, "head") for h in
              ["Date", "Supplier", "Details", "Net (UK)", "VAT charged", "Net (EU goods acquired)",
               "VAT on acquisitions", "Paid"])),
    ]
    for i, (day, supplier, what, net, vat, eu, eu_vat) in enumerate(p):
        r = first + i
        rows.append(row(cell_date(day), cell_text(supplier), cell_text(what), cell_number(net),
                        cell_number(vat), cell_number(eu), cell_number(eu_vat),
                        cell_formula(f"[.D{r}]+[.E{r}]+[.F{r}]", net + vat + eu)))
    sums = [sum(x[k] for x in p) for k in (3, 4, 5, 6)]
    rows.append(row(cell_text("Total", "head"), empty(2),
                    *(cell_formula(f"SUM([.{c}{first}:.{c}{last}])", v, "total") for c, v in zip("DEFG", sums)),
                    cell_formula(f"SUM([.H{first}:.H{last}])", sums[0] + sums[1] + sums[2], "total")))
    return table("Purchases", ["c_date", "c_long", "c_long", "c_money", "c_money", "c_money", "c_money", "c_money"],
                 rows), total


# Spreadsheet row of box N on the return sheet (the amounts stand in column C).
RETURN_FIRST_ROW = 4
RETURN_SHEET = 2


def return_sheet(st, pt):
    b = expected_boxes()
    c = lambda n: f"[.C{RETURN_FIRST_ROW + n - 1}]"
    formulas = [
        (1, "VAT due on sales and other outputs", f"[$Sales.E{st}]", "money"),
        (2, "VAT due on acquisitions of goods from EU member states", f"[$Purchases.G{pt}]", "money"),
        (3, "Total VAT due (box 1 + box 2)", f"{c(1)}+{c(2)}", "money"),
        (4, "VAT reclaimed on purchases and other inputs, including acquisitions from the EU",
         f"[$Purchases.E{pt}]+[$Purchases.G{pt}]", "money"),
        (5, "Net VAT to pay or reclaim (difference between box 3 and box 4)",
         f"IF({c(3)}>={c(4)};{c(3)}-{c(4)};{c(4)}-{c(3)})", "money"),
        (6, "Total value of sales and other outputs, excluding VAT (whole pounds)",
         f"INT([$Sales.D{st}]+[$Sales.F{st}])", "pounds"),
        (7, "Total value of purchases and other inputs, excluding VAT (whole pounds)",
         f"INT([$Purchases.D{pt}]+[$Purchases.F{pt}])", "pounds"),
        (8, "Total value of supplies of goods to EU member states, excluding VAT (whole pounds)",
         f"INT([$Sales.F{st}])", "pounds"),
        (9, "Total value of acquisitions of goods from EU member states, excluding VAT (whole pounds)",
         f"INT([$Purchases.F{pt}])", "pounds"),
    ]
    rows = [
        row(cell_text(f"{COMPANY}: VAT return", "title")),
        row(cell_text(f"Quarter {QUARTER}")),
        row(cell_text("Box", "head"), cell_text("Description", "head"), cell_text("Amount (£)", "head")),
    ]
    for n, text, formula, style in formulas:
        rows.append(row(cell_number(n, "boxno"), cell_text(text), cell_formula(formula, b[n - 1], style)))
    rows.append(row())
    rows.append(row(empty(), cell_text("Box 5 is payable when box 3 is more than box 4, else it is reclaimed.")))
    return table("VAT Return", ["c_box", "c_desc", "c_money"], rows)


def fods():
    sales, st = sales_sheet()
    purchases, pt = purchases_sheet()
    ret = return_sheet(st, pt)
    ns = ('xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
          'xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" '
          'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" '
          'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
          'xmlns:number="urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0" '
          'xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" '
          'xmlns:of="urn:oasis:names:tc:opendocument:xmlns:of:1.2"')
    col = lambda name, w: (f'<style:style style:name="{name}" style:family="table-column">'
                           f'<style:table-column-properties style:column-width="{w}"/></style:style>')
    styles = f"""
<number:number-style style:name="N2"><number:number number:decimal-places="2" number:min-decimal-places="2"
 number:min-integer-digits="1" number:grouping="true"/></number:number-style>
<number:number-style style:name="N0"><number:number number:decimal-places="0" number:min-decimal-places="0"
 number:min-integer-digits="1" number:grouping="true"/></number:number-style>
<number:date-style style:name="ND"><number:day number:style="long"/><number:text>/</number:text>
 <number:month number:style="long"/><number:text>/</number:text><number:year number:style="long"/></number:date-style>
<style:style style:name="money" style:family="table-cell" style:data-style-name="N2"/>
<style:style style:name="total" style:family="table-cell" style:data-style-name="N2">
 <style:table-cell-properties fo:border-top="0.5pt solid #000000"/><style:text-properties fo:font-weight="bold"/></style:style>
<style:style style:name="pounds" style:family="table-cell" style:data-style-name="N0"/>
<style:style style:name="boxno" style:family="table-cell" style:data-style-name="N0"/>
<style:style style:name="day" style:family="table-cell" style:data-style-name="ND"/>
<style:style style:name="head" style:family="table-cell"><style:text-properties fo:font-weight="bold"/></style:style>
<style:style style:name="title" style:family="table-cell"><style:text-properties fo:font-weight="bold" fo:font-size="13pt"/></style:style>
{col("c_date", "2.4cm")}{col("c_short", "2.4cm")}{col("c_long", "5.6cm")}{col("c_money", "3.2cm")}
{col("c_box", "1.4cm")}{col("c_desc", "14cm")}"""
    return (f'<?xml version="1.0" encoding="UTF-8"?>\n<office:document {ns} office:version="1.2" '
            f'office:mimetype="application/vnd.oasis.opendocument.spreadsheet">'
            f"<office:automatic-styles>{styles}</office:automatic-styles>"
            f"<office:body><office:spreadsheet>{sales}{purchases}{ret}</office:spreadsheet></office:body>"
            f"</office:document>\n")


# ---- reading the converted workbook back ---------------------------------------------------------

NS = {"m": "http://schemas.openxmlformats.org/spreadsheetml/2006/main",
      "r": "http://schemas.openxmlformats.org/officeDocument/2006/relationships"}


def cached_return_values(path):
    """The cached results of cells C4:C12 of the return sheet, as written in the .xlsx."""
    with zipfile.ZipFile(path) as z:
        wb = ET.fromstring(z.read("xl/workbook.xml"))
        sheets = wb.find("m:sheets", NS)
        target = sheets[RETURN_SHEET].get("{%s}id" % NS["r"])
        rels = ET.fromstring(z.read("xl/_rels/workbook.xml.rels"))
        part = next(r.get("Target") for r in rels if r.get("Id") == target)
        sheet = ET.fromstring(z.read("xl/" + part.lstrip("/").removeprefix("xl/")))
        values = {}
        for c in sheet.iter("{%s}c" % NS["m"]):
            m = re.fullmatch(r"C(\d+)", c.get("r"))
            if m and c.find("m:f", NS) is not None:
                values[int(m.group(1))] = c.find("m:v", NS).text
    return [values.get(RETURN_FIRST_ROW + n) for n in range(9)]


def check(values):
    """Raises when the cached box values break the tax authority's rules."""
    if any(v is None for v in values):
        raise SystemExit(f"a box has no cached formula result: {values}")
    # Cached results are binary doubles written in decimal; two decimals is what a box may carry.
    d = [Decimal(v) for v in values]
    cents = [x.quantize(Decimal("0.01"), rounding=ROUND_HALF_UP) for x in d]
    for n, (x, c) in enumerate(zip(d, cents), 1):
        if abs(x - c) > Decimal("0.000001"):
            raise SystemExit(f"box {n} has more than two decimals: {x}")
    for n in range(5, 9):
        if cents[n] != cents[n].to_integral_value():
            raise SystemExit(f"box {n + 1} is not whole pounds: {cents[n]}")
    if cents[2] != cents[0] + cents[1]:
        raise SystemExit("box 3 is not box 1 + box 2")
    if cents[4] != abs(cents[2] - cents[3]):
        raise SystemExit("box 5 is not the difference of box 3 and box 4")
    if not Decimal(0) <= cents[4] <= Decimal("99999999999.99"):
        raise SystemExit("box 5 is out of range")
    if cents != expected_boxes():
        raise SystemExit(f"cached results {cents} differ from the books {expected_boxes()}")
    return cents


def main():
    output = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else DEFAULT_OUTPUT
    office = shutil.which("libreoffice") or shutil.which("soffice")
    if not office:
        raise SystemExit("LibreOffice is needed (Debian: apt-get install libreoffice-calc)")
    with tempfile.TemporaryDirectory() as tmp:
        source = os.path.join(tmp, "example-vat-quarter.fods")
        with open(source, "w", encoding="utf-8") as f:
            f.write(fods())
        profile = "file://" + os.path.join(tmp, "profile")  # never the user's own LibreOffice profile
        subprocess.run([office, f"-env:UserInstallation={profile}", "--headless", "--convert-to", "xlsx",
                        "--outdir", tmp, source], check=True, stdout=subprocess.DEVNULL)
        converted = os.path.join(tmp, "example-vat-quarter.xlsx")
        boxes = check(cached_return_values(converted))
        shutil.copyfile(converted, output)
    print(f"{output}: return sheet '{'VAT Return'}' (sheet {RETURN_SHEET}), boxes in C{RETURN_FIRST_ROW}:C{RETURN_FIRST_ROW + 8}")
    for n, v in enumerate(boxes, 1):
        print(f"  box {n}: {v}")


if __name__ == "__main__":
    main()
