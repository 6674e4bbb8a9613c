"""How far each effect's output lags its input, so that a processed signal
can be aligned with the one that went in. The library does not report
latency; this is the binding's one table of it, row for row the command-line
host's (an effect added later adds its row here too)."""

from ._errors import lower


def bucket_rate(rate):
    """The coefficient set a fixed-table effect loads for a rate."""
    return 32000 if rate < 38050 else 44100 if rate < 46050 else 48000


def _is_on(effect, name):
    # Switches count as on for any value but 0, as the effects read them.
    value = effect._get_number(name)
    return value is not None and value != 0


# The limiter delays each channel by its 240-sample look-ahead; its bypass
# applies the gain only.
def _hard_limiter(effect, rate):
    return 240 if _is_on(effect, "HL-Process Enable") else 0


# The delay stage reads its direct path one analysis window (88 samples at
# 44.1 kHz, 96 at 48 kHz) behind the write position; the 32 kHz set has no
# taps and leaves the stage out of the path.
def _vistora(effect, rate):
    if not _is_on(effect, "VSTR-Process Enable") or not _is_on(effect, "VSTR-VSTR Process Enable"):
        return 0
    return {44100: 88, 48000: 96}.get(bucket_rate(rate), 0)


# The two 250-frame look-ahead stages delay the front pair while processing
# is on; the bypass applies its gain only.
def _subtera(effect, rate):
    return 500 if _is_on(effect, "SBTR-Process Enable") else 0


# Steadia's two 14-sample look-aheads and the limiter's 14, in the
# processing path and the bypass alike. Main technology 2 (Vistora) adds its
# delay stage's fixed tap, one analysis window behind the input (96, 88 or 64
# samples at 48, 44.1 or 32 kHz, the rates the composite takes); the other
# technologies start every path at the input frame.
def _lumora(effect, rate):
    answered, tech = effect._get_text("LUMORA3D-Main Tech")
    if not _is_on(effect, "LUMORA3D-Process Enable") or not answered or lower(tech or "") != "lumora3d-vstr":
        return 42
    return 42 + {32000: 64, 44100: 88, 48000: 96}.get(rate, 0)


def _no_delay(effect, rate):
    return 0


# display name (compared ignoring ASCII case) -> frames(effect, rate)
_ROWS = {
    "qor ambra": _no_delay,
    "qor vistora": _vistora,
    "qor hard limiter": _hard_limiter,
    "qor rondix headphone": _no_delay,
    "qor subtera": _subtera,
    "qor lumora": _lumora,
}


def latency_frames(effect, rate):
    """Frames by which effect's output lags its input with its current
    settings after Init at rate; 0 for an effect without a row."""
    row = _ROWS.get(lower(effect.name))
    return row(effect, rate) if row else 0
