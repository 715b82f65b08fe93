"""Prints the test classes of a unittest script, one a line: the build makes
each its own test, so that a script's classes run side by side and a slow
class is named by itself."""
import ast
import sys


def has_tests(cls, classes):
    own = any(isinstance(b, ast.FunctionDef) and b.name.startswith("test") for b in cls.body)
    bases = [b.id for b in cls.bases if isinstance(b, ast.Name)]
    return own or any(has_tests(classes[b], classes) for b in bases if b in classes)


tree = ast.parse(open(sys.argv[1], encoding="utf-8").read())
classes = {n.name: n for n in tree.body if isinstance(n, ast.ClassDef)}
for name, cls in classes.items():
    if has_tests(cls, classes):
        print(name)
