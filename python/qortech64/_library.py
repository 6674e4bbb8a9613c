"""Finding and loading the qortech64 shared library, and the ctypes view of
its plain-C interface (qortech64.h): the three exports, ParamDesc,
ChannelNode and the 17-slot function table every effect object points at."""

import ctypes
import ctypes.util
import os
import sys

from ._errors import LibraryNotFoundError

ENVIRONMENT_VARIABLE = "QORTECH64_LIBRARY"

if sys.platform == "win32":
    _FILE_NAMES = ("qortech64.dll",)
elif sys.platform == "darwin":
    _FILE_NAMES = ("libqortech64.dylib", "libqortech64.1.dylib")
else:
    _FILE_NAMES = ("libqortech64.so", "libqortech64.so.1")

UNIT_INTEGER = 0
UNIT_ENUMERATED = 1
UNIT_PERCENT = 2
UNIT_DECIBEL = 3
UNIT_SCALED = 4


class ParamDesc(ctypes.Structure):
    _fields_ = [
        ("name", ctypes.c_char_p),
        ("minimum", ctypes.c_int32),
        ("maximum", ctypes.c_int32),
        ("defaultValue", ctypes.c_int32),
        ("reserved0", ctypes.c_int32),
        ("enumCount", ctypes.c_int32),
        ("reserved1", ctypes.c_int32),
        ("enumStrings", ctypes.POINTER(ctypes.c_char_p)),
        ("unit", ctypes.c_uint32),
        ("scale", ctypes.c_float),
    ]


class ChannelNode(ctypes.Structure):
    pass


ChannelNode._fields_ = [
    ("buffer", ctypes.POINTER(ctypes.c_float)),
    ("channelId", ctypes.c_uint32),
    ("reserved", ctypes.c_uint32),
    ("next", ctypes.POINTER(ChannelNode)),
]

CALLBACK_FUNCTION = ctypes.CFUNCTYPE(None, ctypes.POINTER(ChannelNode), ctypes.c_uint32, ctypes.c_void_p)


class ProcessCallback(ctypes.Structure):
    _fields_ = [("function", CALLBACK_FUNCTION), ("context", ctypes.c_void_p)]


_Self = ctypes.c_void_p
_DescList = ctypes.POINTER(ctypes.POINTER(ParamDesc))


class Vtbl(ctypes.Structure):
    _fields_ = [
        ("DeletingDestructor", ctypes.CFUNCTYPE(ctypes.c_void_p, _Self, ctypes.c_uint32)),
        ("GetName", ctypes.CFUNCTYPE(ctypes.c_char_p, _Self)),
        ("GetVersion", ctypes.CFUNCTYPE(ctypes.c_uint32, _Self)),
        ("GetModuleVersion", ctypes.CFUNCTYPE(ctypes.c_uint32, _Self)),
        ("GetInputBlockSize", ctypes.CFUNCTYPE(ctypes.c_uint32, _Self)),
        ("GetOutputBlockSize", ctypes.CFUNCTYPE(ctypes.c_uint32, _Self)),
        ("GetDynamicParameters", ctypes.CFUNCTYPE(ctypes.c_size_t, _Self, _DescList)),
        ("GetParameters", ctypes.CFUNCTYPE(ctypes.c_size_t, _Self, _DescList)),
        ("SetParameter", ctypes.CFUNCTYPE(ctypes.c_bool, _Self, ctypes.c_char_p, ctypes.c_int32)),
        ("SetParameterString", ctypes.CFUNCTYPE(ctypes.c_bool, _Self, ctypes.c_char_p, ctypes.c_char_p)),
        ("GetParameter", ctypes.CFUNCTYPE(ctypes.c_bool, _Self, ctypes.c_char_p, ctypes.POINTER(ctypes.c_int32))),
        ("GetParameterString",
         ctypes.CFUNCTYPE(ctypes.c_bool, _Self, ctypes.c_char_p, ctypes.POINTER(ctypes.c_char_p))),
        ("SetState", ctypes.CFUNCTYPE(ctypes.c_bool, _Self, ctypes.c_void_p, ctypes.c_uint32)),
        ("GetState", ctypes.CFUNCTYPE(ctypes.c_uint32, _Self, ctypes.c_void_p, ctypes.POINTER(ctypes.c_uint32))),
        ("SyncFrom", ctypes.CFUNCTYPE(ctypes.c_bool, _Self, _Self)),
        ("Init", ctypes.CFUNCTYPE(ctypes.c_bool, _Self, ctypes.c_uint32, ctypes.c_uint32)),
        ("Process", ctypes.CFUNCTYPE(ctypes.c_bool, _Self, ctypes.POINTER(ChannelNode),
                                     ctypes.POINTER(ChannelNode), ctypes.c_uint32, ctypes.c_void_p)),
    ]


assert ctypes.sizeof(ParamDesc) == 48 and ctypes.sizeof(ChannelNode) == 24 and ctypes.sizeof(ProcessCallback) == 16
assert ctypes.sizeof(Vtbl) == 17 * ctypes.sizeof(ctypes.c_void_p)

_ENUM_CALLBACK = ctypes.CFUNCTYPE(None, ctypes.c_char_p, ctypes.c_void_p)


class Library:
    """The loaded shared library and its three exports."""

    def __init__(self, handle, path):
        self.path = path
        self._handle = handle
        handle.QorTechEnumProcesses.argtypes = [_ENUM_CALLBACK, ctypes.c_void_p]
        handle.QorTechEnumProcesses.restype = None
        handle.QorTechCreateProcess.argtypes = [ctypes.c_char_p, ctypes.POINTER(ctypes.c_void_p)]
        handle.QorTechCreateProcess.restype = ctypes.c_bool
        handle.QorTechDestroyProcess.argtypes = [ctypes.c_void_p]
        handle.QorTechDestroyProcess.restype = None
        self.destroy = handle.QorTechDestroyProcess

    def names(self):
        names = []

        def collect(name, _context):
            if name is not None:
                names.append(name.decode("utf-8", "replace"))

        self._handle.QorTechEnumProcesses(_ENUM_CALLBACK(collect), None)
        return names

    def create(self, name):
        """The object pointer (an int) for name, or None when no factory takes it."""
        out = ctypes.c_void_p()
        if not self._handle.QorTechCreateProcess(name.encode("utf-8"), ctypes.byref(out)) or not out.value:
            return None
        return out.value


def vtbl_of(pointer):
    """The function table an object points at."""
    table = ctypes.cast(ctypes.c_void_p(pointer), ctypes.POINTER(ctypes.POINTER(Vtbl))).contents
    return table.contents


def _candidates():
    """(description, path or name) pairs in the order they are tried."""
    explicit = os.environ.get(ENVIRONMENT_VARIABLE)
    if explicit:
        # An explicit choice is the only one tried: a wrong path must not
        # quietly load some other copy.
        return [(f"{ENVIRONMENT_VARIABLE}={explicit}", explicit)]
    here = os.path.dirname(os.path.abspath(__file__))
    found = [(f"beside the package: {os.path.join(here, name)}", os.path.join(here, name))
             for name in _FILE_NAMES]
    system = ctypes.util.find_library("qortech64")
    names = ([system] if system else []) + [n for n in _FILE_NAMES if n != system]
    found += [(f"the system library path: {name}", name) for name in names]
    return found


def _loaded_path(target):
    """The file the loader took for target: a name found on the system path
    is looked up in the process's mappings where the system lists them."""
    if os.sep in target:
        return os.path.abspath(target)
    try:
        with open("/proc/self/maps", encoding="utf-8", errors="replace") as maps:
            for line in maps:
                path = line.split(None, 5)[-1].strip()
                if os.path.basename(path).startswith("libqortech64.so"):
                    return path
    except OSError:
        pass
    return target


_loaded = None


def load():
    """The shared library, loaded on first use; LibraryNotFoundError lists what was tried."""
    global _loaded
    if _loaded is not None:
        return _loaded
    tried = []
    for description, target in _candidates():
        if os.sep in target and not os.path.exists(target):
            tried.append(f"{description} (no such file)")
            continue
        try:
            handle = ctypes.CDLL(target)
        except OSError as error:
            tried.append(f"{description} ({error})")
            continue
        try:
            library = Library(handle, _loaded_path(target))
        except AttributeError as error:
            tried.append(f"{description} (not the qortech64 library: {error})")
            continue
        _loaded = library
        return library
    raise LibraryNotFoundError(
        "cannot load the qortech64 shared library; tried " + "; ".join(tried) +
        f". Build it (cmake --build build) and set {ENVIRONMENT_VARIABLE} to build/lib/{_FILE_NAMES[0]}, "
        "put it beside the package, or install it where the system loader finds it")


def library_path():
    """Where the loaded library came from (loading it first)."""
    return load().path
