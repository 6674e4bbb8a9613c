"""qortech64 from Python: the library's effects on numpy arrays.

    import qortech64
    qortech64.effects()                       # names, versions, what this build can create
    with qortech64.Effect("Qor Hard Limiter") as fx:
        fx.parameters["HL-Boost Gain"] = 6
        out = fx(audio, 48000)                # (channels, frames) or (frames,), float32 out

The shared library is found through QORTECH64_LIBRARY, beside the package,
or on the system's library path. qortech64.plot draws responses and
before/after comparisons (matplotlib)."""

from ._errors import (EffectRefusedError, InvalidValueError, LibraryNotFoundError, QortechError, QortechWarning,
                      StateError, UnknownEffectError, UnknownParameterError)
from ._library import library_path
from .effect import CHANNEL_NAMES, Effect, EffectInfo, Parameter, Parameters, effects

__version__ = "1.0.0"

__all__ = [
    "CHANNEL_NAMES", "Effect", "EffectInfo", "EffectRefusedError", "InvalidValueError", "LibraryNotFoundError",
    "Parameter", "Parameters", "QortechError", "QortechWarning", "StateError", "UnknownEffectError",
    "UnknownParameterError", "effects", "library_path",
]
