"""What a test raises when the machine lacks something it needs (WebKitGTK's
driver, a display, root and FUSE, a tool that scripts/setup installs): a skip
with the reason on a developer's machine; a failure under CI, which installs
all of it, so that a missing layer never passes as green."""
import os
import unittest


def under_ci():
    return os.environ.get("CI", "") not in ("", "0", "false")


def missing(reason):
    """The exception to raise: `raise missing("...")`."""
    if under_ci():
        return AssertionError("missing under CI: " + reason)
    return unittest.SkipTest(reason)
