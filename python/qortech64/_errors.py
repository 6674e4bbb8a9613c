"""The binding's exceptions. Their messages are the qortech command-line
host's, and each carries the exit code the host gives the same failure."""

EXIT_FAILURE = 1
EXIT_USAGE = 2   # unknown effect, parameter or value
EXIT_FILE = 3    # unreadable or unwritable file
EXIT_EFFECT = 4  # the effect refused: creation, SetParameter, SetState, Init or Process


class QortechError(Exception):
    """Base of every error the binding raises."""

    exit_code = EXIT_FAILURE

    def __str__(self):
        # KeyError's own form would put the message in quotes.
        return str(self.args[0]) if self.args else ""


class LibraryNotFoundError(QortechError, OSError):
    """The shared library could not be loaded; the message says what was tried."""


class FileError(QortechError, OSError):
    """A file that cannot be read or written."""

    exit_code = EXIT_FILE


class UnknownEffectError(QortechError, LookupError):
    """No effect of that name (the message lists the names)."""

    exit_code = EXIT_USAGE


class UnknownParameterError(QortechError, KeyError):
    """No parameter of that name (the message gives the closest names)."""

    exit_code = EXIT_USAGE


class InvalidValueError(QortechError, ValueError):
    """A value a parameter does not take: outside its range, not a whole
    number, or not one of its value strings."""

    exit_code = EXIT_USAGE


class StateError(QortechError, ValueError):
    """A settings blob or state file that does not fit the effect, or one
    the effect refused."""

    exit_code = EXIT_EFFECT

    def __init__(self, message, exit_code=EXIT_EFFECT):
        super().__init__(message)
        self.exit_code = exit_code


class EffectRefusedError(QortechError):
    """The effect answered false: creation, SetParameter, Init or Process."""

    exit_code = EXIT_EFFECT


class QortechWarning(UserWarning):
    """The host's notes and warnings (a rate without its own coefficient
    set, a value that reads back differently)."""


def quote(text):
    return f'"{text}"'


def join_quoted(items):
    return ", ".join(quote(item) for item in items)


def _edit_distance(a, b):
    row = list(range(len(b) + 1))
    for i in range(1, len(a) + 1):
        diagonal, row[0] = row[0], i
        for j in range(1, len(b) + 1):
            above = row[j]
            row[j] = min(row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1]))
            diagonal = above
    return row[len(b)]


def lower(text):
    """ASCII letters in lower case, as the host compares names."""
    return "".join(chr(ord(c) + 32) if "A" <= c <= "Z" else c for c in text)


def closest_names(wanted, names, count=3):
    """The names closest to a misspelt one: case-insensitive edit distance,
    a name containing what was typed counting as close as a typo."""
    key = lower(wanted)

    def distance(name):
        candidate = lower(name)
        return 0 if key and key in candidate else _edit_distance(key, candidate)

    return sorted(names, key=distance)[:count]  # sorted() is stable, as the host's ranking

