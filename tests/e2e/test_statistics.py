"""The statistics page over HTTP, on one service with the sample data: the
table as a page and its totals against the database, the CSV and Excel
downloads (read back with xlrd), the chart mode with its image, the chart
image page alone, the messages of the page, and an impossible date.

Sample data used: time entries of ten users on three top projects
(Internal, Development, Customer projects); lchen may not see the figures of
every project, so the count of all users leaves data out for her; every
sample user's password is "demo"."""
import html
import re
import sqlite3
import struct
import unittest

import xlrd

from service_fixture import Browser, SharedServiceTestCase
from urllib.parse import urlencode

LEFT_OUT = "Data is left out because of lack of permission"


def error_boxes(text):
    return re.findall(r"<div class='msgbox_ERR'>(.*?)</div>", text, re.S)


def png_size(body):
    """(width, height) from the IHDR chunk of a PNG file."""
    assert body[:8] == b"\x89PNG\r\n\x1a\n", body[:16]
    return struct.unpack(">II", body[16:24])


class StatisticsTest(SharedServiceTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        admin = Browser(cls.service)
        admin.login("admin", "qurbexo")
        reply = admin.post(urlencode({"act": "init", "sample": "1", "page": "project_list"}))
        assert reply.status == 303, reply.text
        cls.admin = admin

    def stats(self, browser=None, **params):
        return (browser or self.admin).get("/?" + urlencode(dict(page="stats", **params)))

    def hours_in_database(self):
        db = sqlite3.connect("file:%s?mode=ro" % self.service.path("data", "quillbook.db"), uri=True, timeout=30)
        try:
            return db.execute("SELECT SUM(amount) FROM spendings WHERE spendingtype=1").fetchone()[0]
        finally:
            db.close()

    def test_page_without_parameters_counts_nothing(self):
        reply = self.stats()
        self.assertEqual(reply.status, 200)
        self.assertIn('id="stats-form"', reply.text)
        self.assertNotIn("stattable", reply.text)
        self.assertIn("var calcfield = -1;", reply.text)
        self.assertIn("var userlist = new Array(", reply.text)
        self.assertEqual(error_boxes(reply.text), [])

    def test_table_and_downloads_agree_with_the_database(self):
        total = "%d" % int(self.hours_in_database() + 0.5)
        page = self.stats(cf=0, grp="-2.", fspl=-1)
        table = re.search(r'<table class="stattable">.*?</table>', page.text, re.S).group(0)
        self.assertIn('<td class="l grp">Total<td>%s</table>' % total, table)
        self.assertEqual(len(re.findall(r'<td class="l i0">', table)), 10)  # one row a user

        csv = self.stats(cf=0, grp="-2.", fspl=-1, format="csv")
        self.assertEqual(csv.header("Content-Type"), "text/csv")
        self.assertEqual(csv.header("Cache-Control"), "maxage=1")
        self.assertEqual(csv.header("Content-Disposition"), "attachment; filename=data.csv")
        text = csv.body.decode("utf-8")
        self.assertTrue(text.startswith(',"Time [h]"\r\n"Maria Meyer",'), text[:200])
        self.assertTrue(text.endswith("\r\n\r\nTotal," + total), text[-200:])

        xls = self.stats(cf=0, grp="-2.", fspl=-1, format="xls")
        self.assertEqual(xls.header("Content-Type"), "application/vnd.ms-excel")
        self.assertEqual(xls.header("Content-Disposition"), "attachment; filename=data.xls")
        sheet = xlrd.open_workbook(file_contents=xls.body).sheet_by_index(0)
        self.assertEqual(sheet.cell_value(1, 2), "Time [h]")
        self.assertEqual(sheet.cell_value(2, 1), "Maria Meyer")
        self.assertEqual(sheet.cell_value(sheet.nrows - 1, 1), "Total")
        self.assertEqual(sheet.cell_value(sheet.nrows - 1, 2), float(total))

    def test_format_is_compared_exactly(self):
        for fmt in ("CSV", "XLS", "GRAPH", "table"):
            with self.subTest(fmt=fmt):
                reply = self.stats(cf=0, format=fmt)
                self.assertTrue(reply.header("Content-Type").startswith("text/html"), reply.headers)
                self.assertIn('<table class="stattable">', reply.text)

    def test_chart_mode_and_its_image(self):
        page = self.stats(cf=0, grp="-3.", fspl=0, gran=4, format="graph")
        self.assertEqual(error_boxes(page.text), [])
        tag = re.search(r'<img alt="\[Graph\]" src="([^"]*)" />', page.text)
        self.assertIsNotNone(tag, page.text[-3000:])
        image = self.admin.get("/" + html.unescape(tag.group(1)))
        self.assertEqual(image.status, 200)
        self.assertEqual(image.header("Content-Type"), "image/png")
        self.assertEqual(png_size(image.body), (700, 480))
        self.assertTrue(image.body.endswith(b"IEND\xaeB`\x82"), "no timing comment after the image")

        # Two groupings: the chart shows the first, and the page says so.
        page = self.stats(cf=0, grp="0.-2.", format="graph")
        self.assertEqual(error_boxes(page.text), ["Grouping is not supported in graphs"])
        self.assertIn("&amp;grp=0.-2.&amp;", page.text)

    def test_chart_image_alone(self):
        for query in ("", "gran=3", "gran=5&range=2&grp=-2.&fspl=-2", "gran=3&grp=-3.-2.&fspl=0&sptype=-1&tc=1"):
            with self.subTest(query=query):
                reply = self.admin.get("/?page=statsimg" + ("&" + query if query else ""))
                self.assertEqual(reply.header("Content-Type"), "image/png")
                self.assertEqual(png_size(reply.body), (700, 480))

    def test_left_out_data_is_reported_on_the_page_and_in_the_download(self):
        lchen = Browser(self.service)
        self.assertEqual(lchen.login("lchen", "demo").status, 303)
        page = self.stats(lchen, cf=0, au=1)
        self.assertEqual(error_boxes(page.text), [LEFT_OUT])
        csv = self.stats(lchen, cf=0, au=1, format="csv")
        self.assertTrue(csv.body.startswith(b"Warning: " + LEFT_OUT.encode() + b"\r\n"), csv.body[:200])
        # Her own entries are all hers to see.
        self.assertEqual(error_boxes(self.stats(lchen, cf=0, au=0).text), [])

    def test_impossible_date_gives_the_error_page(self):
        for page in ("stats", "statsimg"):
            with self.subTest(page=page):
                reply = self.admin.get("/?page=%s&cf=0&gran=3&range=1&sd=2010-13-01" % page)
                self.assertEqual(reply.status, 200)
                self.assertTrue(reply.header("Content-Type").startswith("text/html"), reply.headers)
                self.assertTrue(error_boxes(reply.text), reply.text[:2000])


if __name__ == "__main__":
    unittest.main()
