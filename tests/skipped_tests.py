"""Prints how many tests a CTest run skipped and why, from its JUnit report
(ctest --output-junit): the reason after a GoogleTest "Skipped", or a unittest
"skipped '…'"."""
import re
import sys
import xml.etree.ElementTree as ET

GTEST = re.compile(r"^\S+:\d+: Skipped\n(.*)$", re.M)
UNITTEST = re.compile(r"\.\.\. skipped (['\"])(.*)\1$", re.M)


def reasons(output):
    found = [m.group(1).strip() for m in GTEST.finditer(output)]
    found += [m.group(2) for m in UNITTEST.finditer(output)]
    return sorted(set(r for r in found if r)) or ["(no reason given)"]


def main(args):
    skipped = []
    for report in args:
        for case in ET.parse(report).getroot().iter("testcase"):
            if case.find("skipped") is not None or case.get("status") == "notrun":
                skipped.append((case.get("name"), reasons(case.findtext("system-out") or "")))
    print(f"== {len(skipped)} test(s) skipped" + (":" if skipped else ""))
    for name, why in skipped:
        print(f"   {name}: {'; '.join(why)}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
