"""State files as the qortech host writes them (--state-out) and reads them
(--state-in): the settings blob behind a small header, so that a file is
recognised and refused when it belongs to another effect.

    offset  size  field (little-endian)
         0     8  magic "QORSTATE"
         8     4  format version (1)
        12     4  the effect's version (GetVersion) when it was saved
        16     4  n: length of the display name in bytes (1 to 255)
        20     4  m: blob size in bytes
        24     n  display name (no terminator)
    24 + n     m  the blob, as GetState returned it
"""

import struct

from ._errors import EXIT_FILE, StateError, quote

MAGIC = b"QORSTATE"
FORMAT_VERSION = 1
_HEADER = struct.Struct("<8sIIII")
_MAX_NAME = 255


def encode(effect_name, effect_version, blob):
    name = effect_name.encode("utf-8")
    return _HEADER.pack(MAGIC, FORMAT_VERSION, effect_version, len(name), len(blob)) + name + blob


def blob_for(data, shown, effect_name, blob_size):
    """The blob in data for effect_name: a state file of that effect, or a
    raw blob of exactly blob_size bytes. shown names the source in messages
    ('state file "x.qor"'); refusals carry the host's exit code for files."""
    def refuse(text):
        return StateError(f"{shown} {text}", exit_code=EXIT_FILE)

    if not data.startswith(MAGIC):
        if len(data) != blob_size:
            raise refuse(f"is neither a qortech state file nor a raw {effect_name} blob: it holds {len(data)} "
                         f"bytes, the blob is {blob_size}")
        return data
    if len(data) < _HEADER.size:
        raise refuse("is damaged: the header is cut short")
    _, version, _, name_size, size = _HEADER.unpack_from(data)
    if version != FORMAT_VERSION:
        raise refuse(f"has format version {version}; this qortech reads version {FORMAT_VERSION}")
    if not 1 <= name_size <= _MAX_NAME:
        raise refuse(f"is damaged: the effect name is {name_size} bytes long")
    expected = _HEADER.size + name_size + size
    if len(data) != expected:
        raise refuse(f"is damaged: the header announces {expected} bytes, the file holds {len(data)}")
    name = data[_HEADER.size:_HEADER.size + name_size].decode("utf-8", "replace")
    if name != effect_name:
        raise refuse(f"holds the settings of {quote(name)}, not of {quote(effect_name)}")
    if size != blob_size:
        raise refuse(f"holds a {size}-byte blob; {effect_name}'s settings blob is {blob_size} bytes")
    return data[_HEADER.size + name_size:]
