"""The entry list downloads and the project report over HTTP, on one service
with the sample data: the Excel workbooks read back with xlrd (cells, types,
widths, dates, bold totals and their borders) and checked against the CSV
and the HTML table of the same request, and a download opened by
LibreOffice where it is installed.

Sample data used: two expense fields (list "Expense type", number
"Distance (km)"), time entries of ten users on three top projects."""
import csv
import io
import os
import re
import shutil
import subprocess
import tempfile
import unittest
from urllib.parse import urlencode

import xlrd

from service_fixture import Browser, SharedServiceTestCase


class ListDownloadsTest(SharedServiceTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        admin = Browser(cls.service)
        admin.login("admin", "qurbexo")
        reply = admin.post(urlencode({"act": "init", "sample": "1", "page": "project_list"}))
        assert reply.status == 303, reply.text
        cls.admin = admin

    def get(self, **params):
        return self.admin.get("/?" + urlencode(params))

    def csv_rows(self, **params):
        reply = self.get(format="csv", **params)
        self.assertEqual(reply.header("Content-Type"), "text/csv")
        return list(csv.reader(io.StringIO(reply.body.decode("utf-8"), newline="")))

    def workbook(self, **params):
        reply = self.get(format="xls", **params)
        self.assertEqual(reply.header("Content-Type"), "application/vnd.ms-excel")
        self.assertEqual(reply.header("Cache-Control"), "maxage=1")
        return reply, xlrd.open_workbook(file_contents=reply.body, formatting_info=True)

    def test_expense_workbook_matches_the_csv(self):
        params = dict(page="cost_entry", au=1, sortkey="amount", sortdir="asc")
        rows = self.csv_rows(**params)
        reply, book = self.workbook(**params)
        self.assertEqual(reply.header("Content-Disposition"), "attachment; filename=expenses.xls")
        sheet = book.sheet_by_index(0)
        header = [sheet.cell_value(1, c) for c in range(1, sheet.ncols)]
        self.assertEqual(header, rows[0][:4] + ["User", rows[0][-1]])
        self.assertEqual(header[:4], ["Date", "Project", "Expense type", "Distance (km)"])
        self.assertEqual(sheet.cell_type(0, 1), xlrd.XL_CELL_EMPTY)  # row 1 and column A stay empty
        self.assertEqual(sheet.nrows - 2, len(rows) - 1)
        widths = {c: info.width // 256 for c, info in sheet.colinfo_map.items()}
        self.assertEqual(widths, {1: 15, 2: 20, 3: 20, 4: 20, 5: 15, 6: 15})
        date_format = None
        for r, line in enumerate(rows[1:], start=2):
            self.assertEqual(sheet.cell_type(r, 1), xlrd.XL_CELL_DATE)
            self.assertEqual([sheet.cell_value(r, 2), sheet.cell_value(r, 3), sheet.cell_value(r, 5)],
                             [line[1], line[2], line[4]])
            self.assertEqual(sheet.cell_type(r, 4), xlrd.XL_CELL_NUMBER)
            self.assertAlmostEqual(sheet.cell_value(r, 6), float(line[5].replace(",", ".")), places=2)
            xf = book.xf_list[sheet.cell_xf_index(r, 1)]
            date_format = book.format_map[xf.format_key].format_str
        self.assertIn(date_format, ("yyyy-MM-dd", "MM/dd/yyyy", "dd/MM/yyyy", "dd-MM-yyyy", "dd.MM.yyyy",
                                    "MM-dd-yyyy", "MM.dd.yyyy", "yyyy/MM/dd", "yyyy.MM.dd"))
        first = xlrd.xldate_as_tuple(sheet.cell_value(2, 1), book.datemode)[:3]
        shown = rows[1][0]
        for part in ("%04d" % first[0], "%02d" % first[1], "%02d" % first[2]):
            self.assertIn(part, shown)
        amounts = [sheet.cell_value(r, 6) for r in range(2, sheet.nrows)]
        self.assertEqual(amounts, sorted(amounts))

    def test_filters_and_paging_do_not_limit_a_download(self):
        page = self.get(page="time_entry_list", au=1, prj=12, pagesize=15, startfrom=15)
        self.assertIn("var startfrom = 15;", page.text)
        rows = self.csv_rows(page="time_entry_list", au=1, prj=12, pagesize=15, startfrom=15)
        self.assertGreater(len(rows) - 1, 30)
        self.assertTrue(all(line[1].startswith("Development \\ Product 2.0") for line in rows[1:]))
        everything = self.csv_rows(page="time_entry_list", au=1)
        self.assertGreater(len(everything), len(rows))

    def test_project_report_workbook(self):
        page = self.get(page="rproject", prj=-1)
        table = re.search(r'<table id="rptab">.*?</table>', page.text, re.S).group(0)
        names = re.findall(r"<tr><td>([^<]+)<td class=\"r\">\d", table)
        self.assertEqual(names, ["Customer projects", "Development", "Internal"])
        total = re.search(r'<tr class="total"><td>Total time spent<td class="r">(\d+)<td class="r">([\d.]+)', table)

        reply, book = self.workbook(page="rproject", prj=-1)
        self.assertEqual(reply.header("Content-Disposition"), "attachment; filename=data.xls")
        sheet = book.sheet_by_index(0)
        font = lambda r, c: book.font_list[book.xf_list[sheet.cell_xf_index(r, c)].font_index]
        border = lambda r, c: book.xf_list[sheet.cell_xf_index(r, c)].border
        self.assertEqual(sheet.cell_value(1, 1), "All projects")
        self.assertEqual(font(1, 1).height, 360)
        self.assertEqual(sheet.cell_value(4, 2), "Time spent [h]")
        self.assertTrue(sheet.cell_value(4, 3).startswith("Cost of time spent ["))
        self.assertEqual([sheet.cell_value(r, 1) for r in (5, 6, 7)], names)
        self.assertEqual(sheet.cell_value(8, 1), "Total time spent")
        self.assertEqual(round(sheet.cell_value(8, 2)), int(total.group(1)))
        self.assertAlmostEqual(sheet.cell_value(8, 3), float(total.group(2)), places=2)
        self.assertEqual([font(8, c).bold for c in (1, 2, 3)], [1, 1, 1])
        self.assertEqual([border(8, c).top_line_style for c in (1, 2, 3)], [0, 1, 1])
        self.assertEqual(book.colour_map[border(8, 3).top_colour_index], (0, 0, 0))
        self.assertEqual([sheet.cell_value(r, 1) for r in (9, 10)], ["Expenses", "Total"])
        self.assertEqual(font(10, 1).bold, 1)
        self.assertEqual(border(10, 3).top_line_style, 1)
        self.assertAlmostEqual(sheet.cell_value(10, 3), sheet.cell_value(8, 3) + sheet.cell_value(9, 3), places=6)
        self.assertEqual({c: info.width // 256 for c, info in sheet.colinfo_map.items()}, {1: 20, 2: 15, 3: 15})

    def test_project_report_without_a_project_is_empty(self):
        page = self.get(page="rproject")
        self.assertNotIn("rptab", page.text)
        self.assertIn("var prjid=-2;", page.text)
        self.assertIn('var end_date = "2100-1-1";', page.text)
        download = self.get(page="rproject", format="xls")
        self.assertEqual(download.body, b"")

    @unittest.skipUnless(shutil.which("soffice"), "LibreOffice is not installed")
    def test_libreoffice_opens_the_downloads(self):
        folder = tempfile.mkdtemp(prefix="plandoru-soffice-")
        try:
            files = []
            for name, params in (("time.xls", dict(page="time_entry_list", au=1)),
                                 ("report.xls", dict(page="rproject", prj=-1, expdt=1))):
                with open(os.path.join(folder, name), "wb") as f:
                    f.write(self.get(format="xls", **params).body)
                files.append(os.path.join(folder, name))
            subprocess.run(["soffice", "-env:UserInstallation=file://" + os.path.join(folder, "profile"), "--headless",
                            "--convert-to", "csv:Text - txt - csv (StarCalc):44,34,76", "--outdir", folder] + files,
                           check=True, timeout=240, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            with open(os.path.join(folder, "time.csv"), encoding="utf-8", newline="") as f:
                lines = list(csv.reader(f))
            self.assertEqual(lines[1][1:3], ["Date", "Project"])
            self.assertEqual(len(lines) - 2, len(self.csv_rows(page="time_entry_list", au=1)) - 1)
            with open(os.path.join(folder, "report.csv"), encoding="utf-8", newline="") as f:
                self.assertIn("All projects", f.read())
        finally:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
