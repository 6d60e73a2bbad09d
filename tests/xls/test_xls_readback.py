"""The workbooks of xls_sample_tool read back by real readers: python3-xlrd
for values, types and looks, LibreOffice for whether the file opens at all.

Run: /usr/bin/python3 test_xls_readback.py <path of xls_sample_tool>
"""
import csv
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import xlrd

TOOL = None


class WorkbookReadBack(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="xls_readback_")
        subprocess.run([TOOL, cls.folder], check=True, timeout=300)
        cls.books = {}

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def book(self, name):
        if name not in self.books:
            path = os.path.join(self.folder, name)
            self.books[name] = xlrd.open_workbook(path, formatting_info=True)
        return self.books[name]

    def font(self, book, cell):
        return book.font_list[book.xf_list[cell.xf_index].font_index]

    def test_values_and_types(self):
        book = self.book("styles.xls")
        self.assertEqual(book.sheet_names(), ["Sheet1"])
        sheet = book.sheet_by_index(0)
        cases = [  # (row, column) 0-based, type, value
            (0, 0, xlrd.XL_CELL_TEXT, "plain"),
            (0, 1, xlrd.XL_CELL_TEXT, "Zürich – Ωmega 😀"),
            (0, 2, xlrd.XL_CELL_TEXT, "bad \ufffd byte"),
            (0, 3, xlrd.XL_CELL_TEXT, ""),
            (1, 0, xlrd.XL_CELL_NUMBER, 7.6),
            (1, 1, xlrd.XL_CELL_NUMBER, -1234567.25),
            (1, 2, xlrd.XL_CELL_NUMBER, 42.0),
            (5, 2, xlrd.XL_CELL_NUMBER, 99.5),
            (7, 0, xlrd.XL_CELL_BLANK, ""),
            (65535, 255, xlrd.XL_CELL_TEXT, "corner"),
        ]
        for row, column, ctype, value in cases:
            with self.subTest(row=row, column=column):
                cell = sheet.cell(row, column)
                self.assertEqual((cell.ctype, cell.value), (ctype, value))
        self.assertEqual((sheet.nrows, sheet.ncols), (65536, 256))

    def test_dates_keep_day_and_pattern(self):
        book = self.book("styles.xls")
        sheet = book.sheet_by_index(0)
        for column, day, pattern in [(0, (2026, 12, 14), "yyyy-MM-dd"), (1, (1900, 3, 1), "dd.MM.yyyy"),
                                     (2, (2026, 1, 31), "yyyy-MM-dd")]:
            with self.subTest(column=column):
                cell = sheet.cell(2, column)
                self.assertEqual(cell.ctype, xlrd.XL_CELL_DATE)
                self.assertEqual(xlrd.xldate_as_tuple(cell.value, book.datemode)[:3], day)
                xf = book.xf_list[cell.xf_index]
                self.assertEqual(book.format_map[xf.format_key].format_str, pattern)
        # One format record per pattern, however many cells use it.
        patterns = [f.format_str for key, f in book.format_map.items() if key >= 164]
        self.assertEqual(sorted(patterns), ["dd.MM.yyyy", "yyyy-MM-dd"])

    def test_looks(self):
        book = self.book("styles.xls")
        sheet = book.sheet_by_index(0)
        plain = self.font(book, sheet.cell(0, 0))
        self.assertEqual((plain.name, plain.height, plain.bold, plain.colour_index), ("Arial", 200, 0, 0x7FFF))
        self.assertEqual(self.font(book, sheet.cell(3, 1)).height, 360)

        header = sheet.cell(4, 1)
        self.assertEqual(header.value, "Header")
        font = self.font(book, header)
        self.assertEqual((font.bold, font.weight), (1, 700))
        self.assertEqual(book.colour_map[font.colour_index], (255, 255, 255))
        background = book.xf_list[header.xf_index].background
        self.assertEqual(background.fill_pattern, 1)
        self.assertEqual(background.pattern_colour_index, 18)  # (0,0,180) -> nearest is navy
        self.assertEqual(book.colour_map[18], (0, 0, 128))

        total = sheet.cell(5, 2)
        self.assertEqual(self.font(book, total).bold, 1)
        border = book.xf_list[total.xf_index].border
        self.assertEqual((border.top_line_style, border.top_colour_index), (1, 8))
        self.assertEqual(book.xf_list[sheet.cell(0, 0).xf_index].border.top_line_style, 0)

        alignment = book.xf_list[sheet.cell(6, 1).xf_index].alignment
        self.assertEqual((alignment.indent_level, alignment.hor_align), (3, 1))
        self.assertEqual(sheet.cell(6, 1).value, "indented")

    def test_column_widths(self):
        sheet = self.book("styles.xls").sheet_by_index(0)
        self.assertEqual({c: info.width for c, info in sheet.colinfo_map.items()}, {1: 20 * 256, 2: 15 * 256, 3: 0})

    def test_large_workbook(self):
        path = os.path.join(self.folder, "large.xls")
        self.assertGreater(os.path.getsize(path), 109 * 128 * 512)  # needs extra allocation tables
        book = self.book("large.xls")
        sheet = book.sheet_by_index(0)
        self.assertEqual((sheet.nrows, sheet.ncols), (60000, 9))
        for row in (0, 1, 29999, 59999):
            with self.subTest(row=row):
                number = row + 1
                self.assertEqual(sheet.cell_value(row, 0), "row %d" % number)
                self.assertEqual(sheet.cell_value(row, 1), "Ärger" if number % 2 else "same")
                self.assertEqual(xlrd.xldate_as_tuple(sheet.cell_value(row, 2), 0)[:3],
                                 (2026, 1 + number % 12, 1 + number % 28))
                self.assertEqual(sheet.row_values(row)[3:], [number * 0.25 + c for c in range(4, 10)])

    def test_texts_split_over_records(self):
        sheet = self.book("long_texts.xls").sheet_by_index(0)
        self.assertEqual(sheet.cell_value(0, 0), "Ж" * 9000)
        for shift in range(4):
            with self.subTest(shift=shift):
                self.assertEqual(sheet.cell_value(1 + shift, 0), "a" * shift + "😀" * 5000)
        self.assertEqual(sheet.cell_value(6, 0), "x" * 32767)

    def test_empty_sheet(self):
        sheet = self.book("empty.xls").sheet_by_index(0)
        self.assertEqual((sheet.nrows, sheet.ncols), (0, 0))

    @unittest.skipUnless(shutil.which("soffice"), "LibreOffice is not installed")
    def test_libreoffice_opens_it(self):
        out = tempfile.mkdtemp(prefix="xls_soffice_")
        try:
            profile = "file://" + os.path.join(out, "profile")
            subprocess.run(["soffice", "-env:UserInstallation=" + profile, "--headless", "--convert-to", "csv:Text - txt - csv (StarCalc):44,34,76",
                            "--outdir", out, os.path.join(self.folder, "long_texts.xls"),
                            os.path.join(self.folder, "styles.xls"), os.path.join(self.folder, "large.xls")],
                           check=True, timeout=240, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            with open(os.path.join(out, "styles.csv"), encoding="utf-8", newline="") as f:
                rows = list(csv.reader(f))
            self.assertEqual(rows[0][:3], ["plain", "Zürich – Ωmega 😀", "bad \ufffd byte"])
            self.assertEqual(rows[1][:3], ["7.6", "-1234567.25", "42"])
            self.assertEqual(rows[2][0], "2026-12-14")
            self.assertEqual(rows[2][1], "01.03.1900")
            with open(os.path.join(out, "long_texts.csv"), encoding="utf-8", newline="") as f:
                long_rows = list(csv.reader(f))
            self.assertEqual(long_rows[0][0], "Ж" * 9000)
            with open(os.path.join(out, "large.csv"), encoding="utf-8", newline="") as f:
                large_rows = list(csv.reader(f))
            self.assertEqual(len(large_rows), 60000)
            self.assertEqual(large_rows[-1], ["row 60000", "same", "25/01/2026", "15004", "15005", "15006", "15007",
                                              "15008", "15009"])
        finally:
            shutil.rmtree(out, ignore_errors=True)


if __name__ == "__main__":
    TOOL = sys.argv.pop(1)
    unittest.main(verbosity=2)
