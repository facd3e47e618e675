"""The Python guide and the README's Python section, run block by block: every python block in
order in one namespace, each printing exactly the text block shown after it."""
import contextlib
import io
import os
import re

import pytest

from conftest import SOURCE_DIR

FENCE = re.compile(r"^```(\w*)\n(.*?)^```\n", re.S | re.M)


def blocks(path):
    """The python blocks with the text block right after each, if any."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    found = []
    fences = list(FENCE.finditer(text))
    for i, fence in enumerate(fences):
        if fence.group(1) != "python":
            continue
        shown = None
        if i + 1 < len(fences) and fences[i + 1].group(1) == "text" and \
                not text[fence.end():fences[i + 1].start()].strip():
            shown = fences[i + 1].group(2)
        found.append((fence.group(2), shown))
    return found


@pytest.mark.parametrize("page", ["docs/python.md", "README.md"])
def test_the_code_blocks_print_what_they_show(scratch, page):
    found = blocks(os.path.join(SOURCE_DIR, page))
    assert found, f"{page} has no python block"
    namespace = {}
    for number, (code, shown) in enumerate(found, 1):
        printed = io.StringIO()
        with contextlib.redirect_stdout(printed):
            exec(compile(code, f"{page} block {number}", "exec"), namespace)
        if shown is not None:
            assert printed.getvalue() == shown, f"{page} block {number}"


def test_the_guides_plot_is_drawn(scratch):
    pytest.importorskip("matplotlib")
    namespace = {}
    for code, _ in blocks(os.path.join(SOURCE_DIR, "docs/python.md")):
        with contextlib.redirect_stdout(io.StringIO()):
            exec(code, namespace)
    with open(scratch / "extinction.png", "rb") as picture:
        assert picture.read(8) == b"\x89PNG\r\n\x1a\n"
