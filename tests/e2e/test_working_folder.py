"""A working folder that disappears while the program runs."""

import os
import subprocess
import unittest

from tarno_e2e import WINE, Result, TarnoTestCase, error, info


@unittest.skipIf(WINE, "a working folder cannot be removed while a Windows program uses it")
class RemovedWorkingFolder(TarnoTestCase):
    def test_auto_detection_skips_the_default_loader_folder(self):
        gone = self.folder.path("work/gone")
        gone.mkdir()
        # The child enters the folder and removes it before it becomes the program.
        done = subprocess.run([str(self.folder.exe)], cwd=str(gone),
                              preexec_fn=lambda: os.rmdir(gone),
                              input=b"1\n2\nn\nn\nq\n", capture_output=True,
                              env=self.folder.environment(), timeout=60)
        result = Result(done.returncode, done.stdout, done.stderr)
        self.assertEqual(result.returncode, 0, result.describe())
        searching = "Mod loader not found in common locations, searching under "
        self.assertLinesInOrder(result, [
            info(searching + str(self.folder.program_files) + "..."),
            info(searching + str(self.folder.program_files_x86) + "..."),
            info(searching + str(self.folder.home / "Desktop") + "..."),
            info(searching + str(self.folder.home / "OneDrive" / "Desktop") + "..."),
            "Mod loader (Skelder/Orvloader) not found. Do you have it installed? (y/n): "
            "Would you like to install the latest version of Skelder? (y/n)"
            + info("Mod loader will be left unset (optional)."),
            error("Auto-detection failed for required paths. Please enter manually.")])
        self.assertNotIn("Skelder...", result.stdout)


if __name__ == "__main__":
    unittest.main()
