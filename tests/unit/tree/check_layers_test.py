#!/usr/bin/env python3
"""scripts/check-layers.py against the README's real table, on copies of the source tree in which one
include is planted (or one folder added): each crossing include is caught at its line, and what the
table allows stays quiet.

    check_layers_test.py SOURCE_DIR
"""
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = pathlib.Path(sys.argv.pop(1) if len(sys.argv) > 1 else '.').resolve()
CHECK = SOURCE_DIR / 'scripts' / 'check-layers.py'


def copy_tree(into):
    for name in ('src', 'server'):
        shutil.copytree(SOURCE_DIR / name, into / name, ignore=shutil.ignore_patterns('*.js', '*.png', '*.svg'))
    shutil.copy(SOURCE_DIR / 'README.md', into / 'README.md')


def run_check(root):
    return subprocess.run([sys.executable, str(CHECK), '--root', str(root)], capture_output=True, text=True)


class LayerTableTest(unittest.TestCase):
    # (what, file to change, line appended, what the check must say; None: it passes)
    CASES = [
        ('the tree as it is', None, None, None),
        ('sensing includes the menu', 'src/sensing/TRFocusSensor.cpp', '#include "menu/TRMenuController.h"',
         'src/sensing may not include menu/TRMenuController.h (src/menu)'),
        ('delivery includes a project controller again', 'src/delivery/TRAPIClient.cpp',
         '#include "projects/TRProjectController.h"',
         'src/delivery may not include projects/TRProjectController.h (src/projects)'),
        ('the Qt loop reaches into the Linux base', 'src/platform/qt/QtMainLoop.h',
         '#include "platform/linux/base/MainLoop.h"',
         'src/platform/qt may not include platform/linux/base/MainLoop.h (src/platform/linux/base)'),
        ('the logic includes a real implementation', 'src/core/TRUtils.h', '#include "platform/linux/x11/X11Windows.h"',
         'src/core may not include platform/linux/x11/X11Windows.h'),
        ('the interfaces include the logic', 'src/platform/Clock.h', '#include "core/TRLog.h"',
         'src/platform may not include core/TRLog.h (src/core)'),
        ('a view includes a neighbour layer\'s view', 'src/menu/ui/TRMenuQtView.cpp',
         '#include "settings/ui/TRMainWindow.h"', 'src/menu/ui may not include settings/ui/TRMainWindow.h'),
        ('Dunmere includes the delivery layer', 'server/DunmerePeerOwner.cpp', '#include "delivery/TREventBuffer.h"',
         'server may not include delivery/TREventBuffer.h (src/delivery)'),
        ('a header beside the file, a lower layer and a library header are allowed', 'src/sensing/TRIdleSensor.cpp',
         '#include "TRFocusSensor.h"\n#include "core/TRLog.h"\n#include "gtest/gtest.h"\n#include <QWidget>', None),
        ('the program may include anything', 'src/app/main.cpp', '#include "menu/ui/TRMenuQtView.h"', None),
        ('a new subfolder keeps its parent\'s row', 'src/sensing/newpart/Part.cpp', '#include "menu/TRMenuController.h"',
         'src/sensing may not include menu/TRMenuController.h'),
        ('a folder with sources but no row', 'src/newpart/Part.cpp', '#include "core/TRLog.h"',
         'src/newpart: holds sources but has no row'),
    ]

    def test_planted_includes(self):
        for what, path, line, expected in self.CASES:
            with self.subTest(what), tempfile.TemporaryDirectory() as folder:
                root = pathlib.Path(folder)
                copy_tree(root)
                if path:
                    target = root / path
                    target.parent.mkdir(parents=True, exist_ok=True)
                    with target.open('a', encoding='utf-8') as file:
                        file.write('\n' + line + '\n')
                result = run_check(root)
                if expected is None:
                    self.assertEqual(result.returncode, 0, result.stderr)
                else:
                    self.assertEqual(result.returncode, 1, result.stderr)
                    self.assertIn(expected, result.stderr)
                    # The place is the planted line's.
                    lines = (root / path).read_text(encoding='utf-8').count('\n')
                    if 'no row' not in expected:
                        self.assertIn(f'{path}:{lines}:', result.stderr)

    def test_a_table_that_names_an_unknown_folder_or_goes_round_is_refused(self):
        row = '| `src/records` | the project and activity records | `src/platform`, `src/core` |'
        cases = [
            ('an unknown folder', '`src/core`', '`src/cores`', 'src/records names src/cores, which has no row'),
            # Delivery includes the records; the records including delivery would close a cycle.
            ('a cycle', '`src/core`', '`src/core`, `src/delivery`',
             'the layer table goes round: src/delivery -> src/records -> src/delivery'),
        ]
        for what, old, new, expected in cases:
            with self.subTest(what), tempfile.TemporaryDirectory() as folder:
                root = pathlib.Path(folder)
                copy_tree(root)
                readme = root / 'README.md'
                text = readme.read_text(encoding='utf-8')
                self.assertIn(row, text)
                readme.write_text(text.replace(row, row.replace(old, new)), encoding='utf-8')
                result = run_check(root)
                self.assertEqual(result.returncode, 1)
                self.assertIn(expected, result.stderr)


if __name__ == '__main__':
    unittest.main(verbosity=2)
