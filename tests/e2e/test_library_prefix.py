"""The prefix under which the pages link the library files ("/versionvvv/"):
the build derives its three characters from the files' content, so that a
browser holding the files of another build (kept two weeks) fetches them
anew, and keeps them while they stay the same; the staged service links its
own lib/ under the prefix derived from it, and any "/version" address of an
older page still serves."""
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from service_fixture import SharedServiceTestCase, stage_dir

HERE = os.path.dirname(os.path.abspath(__file__))
DERIVATION = os.path.join(HERE, "..", "..", "service", "web", "library_version.cmake")


def derived_prefix(lib_dir):
    """The prefix the build step writes for the files below lib_dir."""
    with tempfile.TemporaryDirectory(prefix="plandoru-prefix-") as work:
        header = os.path.join(work, "library_version.h")
        subprocess.run([os.environ.get("PLANDORU_CMAKE", "cmake"), "-DLIB_DIR=" + lib_dir, "-DOUTPUT=" + header,
                        "-P", DERIVATION], check=True, stdout=subprocess.DEVNULL)
        with open(header) as f:
            found = re.search(r'#define PLANDORU_VERSION_PREFIX "([^"]*)"', f.read())
    return found.group(1) if found else None


class DerivationTest(unittest.TestCase):
    FILES = {"plandoru.js": b"function A() {}\n", "plandoru.css": b"body { margin: 0; }\n",
             "img/logo.png": b"\x89PNG\r\n\x1a\n\0\0"}

    def library(self, files):
        root = tempfile.mkdtemp(prefix="plandoru-lib-")
        self.addCleanup(shutil.rmtree, root)
        for name, content in files.items():
            os.makedirs(os.path.dirname(os.path.join(root, name)), exist_ok=True)
            with open(os.path.join(root, name), "wb") as f:
                f.write(content)
        return root

    def test_the_same_files_name_the_same_prefix_and_any_change_another(self):
        prefix = derived_prefix(self.library(self.FILES))
        self.assertRegex(prefix, r"^version[0-9A-Za-z]{3}$")
        # Another folder, written at another moment: only the content counts.
        self.assertEqual(derived_prefix(self.library(dict(self.FILES))), prefix)
        changes = {
            "one byte of a script": dict(self.FILES, **{"plandoru.js": b"function B() {}\n"}),
            "a file added": dict(self.FILES, **{"stats.js": b""}),
            "a file removed": {k: v for k, v in self.FILES.items() if k != "plandoru.css"},
            "a file renamed": {("img/logo2.png" if k == "img/logo.png" else k): v for k, v in self.FILES.items()},
            "contents swapped between files": dict(self.FILES, **{"plandoru.js": self.FILES["plandoru.css"],
                                                                  "plandoru.css": self.FILES["plandoru.js"]}),
        }
        for what, files in changes.items():
            self.assertNotEqual(derived_prefix(self.library(files)), prefix, what)


class StagedPrefixTest(SharedServiceTestCase):
    def test_pages_link_the_library_under_the_prefix_of_its_files(self):
        prefix = derived_prefix(os.path.join(stage_dir(), "lib"))
        page = self.service.request("/").text
        self.assertIn('src="/%s/plandoru.js"' % prefix, page)
        self.assertIn('href="/%s/plandoru.css"' % prefix, page)
        self.assertNotIn("/version155/", page)
        with open(self.service.path("lib", "plandoru.js"), "rb") as f:
            script = f.read()
        # The prefix of this build, of an older page, or any other.
        for address in ("/%s/plandoru.js" % prefix, "/version155/plandoru.js", "/version-_~/plandoru.js"):
            reply = self.service.request(address)
            self.assertEqual((reply.status, reply.body), (200, script), address)
            self.assertEqual(reply.header("Cache-control"), "public", address)


if __name__ == "__main__":
    unittest.main()
