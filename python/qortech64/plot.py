"""Pictures of what an effect does (matplotlib).

response(effect, ...) measures an effect with a swept sine or noise fed
through it, one input channel at a time, and draws the magnitude (and phase)
of every input-to-output channel pair on a log-frequency axis.
compare(input, output, rate) draws the spectra and the levels of a signal
before and after.

Both return a matplotlib Figure and write it to path when one is given (PNG
of size pixels)."""

import numpy as np

from ._errors import InvalidValueError, quote
from .effect import CHANNEL_NAMES, Effect

DEFAULT_SIZE = (1000, 700)  # pixels
DPI = 100


def _figure(size, rows, sharex=True):
    from matplotlib.figure import Figure  # no pyplot: no display or backend needed

    width, height = size
    fig = Figure(figsize=(width / DPI, height / DPI), dpi=DPI, layout="constrained")
    axes = fig.subplots(rows, 1, sharex=sharex, squeeze=False)[:, 0]
    return fig, axes


def _frequency_axis(ax, fmin, fmax):
    from matplotlib.ticker import FuncFormatter, NullFormatter

    ax.set_xscale("log")
    ax.set_xlim(fmin, fmax)
    ticks = [t for t in (20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000, 50000) if fmin <= t <= fmax]
    ax.set_xticks(ticks)
    ax.xaxis.set_major_formatter(FuncFormatter(lambda f, _: f"{f / 1000:g}k" if f >= 1000 else f"{f:g}"))
    ax.xaxis.set_minor_formatter(NullFormatter())
    ax.grid(True, which="major", alpha=0.4)
    ax.grid(True, which="minor", alpha=0.15)


_STYLES = ("-", "--", ":", "-.", (0, (5, 1, 1, 1)), (0, (1, 3)), (0, (8, 2)))


def _least_span(ax, span):
    low, high = ax.get_ylim()
    if high - low < span:
        middle = 0.5 * (low + high)
        ax.set_ylim(middle - span / 2, middle + span / 2)


def _save(fig, path):
    if path is not None:
        fig.savefig(path, dpi=DPI, format="png")
    return fig


def _db(power):
    return 10.0 * np.log10(np.maximum(power, 1e-30))


def _planar(audio, what):
    array = np.asarray(audio, dtype=np.float64)
    if array.ndim == 1:
        array = array[np.newaxis, :]
    if array.ndim != 2 or array.shape[1] == 0:
        raise ValueError(f"{what} must be a (channels, frames) or (frames,) array with frames, not {array.shape}")
    return array


def _unit_suffix(effect, name, value):
    try:
        unit = effect.parameters.describe(name).unit
    except KeyError:
        return str(value)
    return {"dB": f"{value} dB", "percent": f"{value} %"}.get(unit, str(value))


def settings_text(effect):
    """The settings made through the binding, for a plot's caption."""
    parts = [f"{name} = {_unit_suffix(effect, name, value)}" for name, value in effect.settings.items()]
    if effect.state_loaded:
        parts.insert(0, "a loaded settings blob")
    return ", ".join(parts) if parts else "built-in settings"


def _wrap(text, width=150):
    lines, line = [], ""
    for part in text.split(", "):
        candidate = f"{line}, {part}" if line else part
        if line and len(candidate) > width:
            lines.append(line + ",")
            line = part
        else:
            line = candidate
    return "\n".join(lines + [line])


def _excitation(method, frames, rate, level_db, fmin, fmax, seed=1):
    amplitude = 10.0 ** (level_db / 20.0)
    if method == "sweep":
        # Exponential sweep with short fades after a quarter second of
        # silence (gains that start unsettled after Init settle there); the
        # last tenth stays silent so that the effect's tail is caught.
        lead = min(frames // 4, rate // 4)
        active = int((frames - lead) * 0.9)
        t = np.arange(active) / rate
        length = active / rate
        k = np.log(fmax / fmin)
        x = np.sin(2.0 * np.pi * fmin * length / k * (np.exp(t / length * k) - 1.0))
        fade = min(active // 20, int(0.01 * rate))
        ramp = 0.5 - 0.5 * np.cos(np.pi * np.arange(fade) / fade)
        x[:fade] *= ramp
        x[active - fade:] *= ramp[::-1]
        return amplitude * np.concatenate([np.zeros(lead), x, np.zeros(frames - lead - active)])
    if method == "noise":
        # White noise at level_db RMS.
        return amplitude * np.random.default_rng(seed).standard_normal(frames)
    raise InvalidValueError(f"the measuring signal is \"sweep\" or \"noise\", not {quote(method)}")


def _transfer(x, y, method, rate):
    """Complex transfer function from x to y on its frequency grid."""
    if method == "sweep":
        n = 1 << int(np.ceil(np.log2(len(x))))
        X, Y = np.fft.rfft(x, n), np.fft.rfft(y, n)
        return np.fft.rfftfreq(n, 1.0 / rate), Y / np.where(np.abs(X) > 0, X, 1.0), np.abs(X) ** 2, np.abs(Y) ** 2
    # Welch averages of the cross and auto spectra (H1 estimate).
    n = min(32768, 1 << int(np.log2(len(x) // 4)))
    window = np.hanning(n)
    sxx = syy = 0.0
    sxy = 0.0j
    for start in range(0, len(x) - n + 1, n // 2):
        X = np.fft.rfft(window * x[start:start + n])
        Y = np.fft.rfft(window * y[start:start + n])
        sxx, syy, sxy = sxx + np.abs(X) ** 2, syy + np.abs(Y) ** 2, sxy + np.conj(X) * Y
    return np.fft.rfftfreq(n, 1.0 / rate), sxy / np.maximum(sxx, 1e-30), sxx, syy


def _smooth(freqs, h, grid, fraction):
    """Complex average of h over a band of fraction octave around each grid frequency."""
    half = 2.0 ** (fraction / 2.0)
    out = np.empty(len(grid), dtype=complex)
    lo = np.searchsorted(freqs, grid / half)
    hi = np.searchsorted(freqs, grid * half, side="right")
    cumulative = np.concatenate([[0.0], np.cumsum(h)])
    for i, (a, b) in enumerate(zip(lo, hi)):
        if b <= a:
            b = min(a + 1, len(h))
            a = b - 1
        out[i] = (cumulative[b] - cumulative[a]) / (b - a)
    return out


def measure(effect, sample_rate=48000, *, channels=2, method="sweep", seconds=None, level_db=-20.0, fmin=20.0,
            fmax=None, smoothing=1 / 12, points=400):
    """The measured response: (frequencies, {(in_id, out_id): complex}),
    one entry per channel pair whose output carries the excitation."""
    fmax = min(fmax or 20000.0, 0.45 * sample_rate)
    if not 0 < fmin < fmax:
        raise InvalidValueError(f"the frequency range {fmin:g} to {fmax:g} Hz is empty at {sample_rate} Hz")
    seconds = seconds or (2.0 if method == "sweep" else 4.0)
    frames = int(seconds * sample_rate)
    x = _excitation(method, frames, sample_rate, level_db, fmin / 2.0, min(sample_rate * 0.48, fmax * 1.5))
    grid = np.geomspace(fmin, fmax, points)
    pairs = {}
    for source in range(channels):
        audio = np.zeros((channels, frames), dtype=np.float32)
        audio[source] = x
        y = np.atleast_2d(effect(audio, sample_rate)).astype(np.float64)
        # Noise is measured once the effect has settled; the sweep starts in silence.
        skip = min(frames // 4, sample_rate // 4) if method == "noise" else 0
        for target in range(y.shape[0]):
            freqs, h, sxx, syy = _transfer(audio[source, skip:].astype(np.float64), y[target, skip:], method,
                                           sample_rate)
            if np.sum(syy) <= 1e-12 * np.sum(sxx):  # nothing of this input reaches this output
                continue
            pairs[(source, target)] = _smooth(freqs, h, grid, smoothing)
    return grid, pairs


def response(effect, sample_rate=48000, *, settings=None, channels=2, method="sweep", seconds=None, level_db=-20.0,
             fmin=20.0, fmax=None, phase=True, smoothing=1 / 12, size=DEFAULT_SIZE, path=None):
    """Draws the magnitude (and phase) response of effect, an Effect or a
    display name (created with settings, a {name: value} dict), measured at
    sample_rate with a swept sine ("sweep") or white noise ("noise") at
    level_db dBFS fed to each of channels inputs in turn. Effects are not
    all linear: the level and the settings shape what is measured, and the
    caption names both. Returns the Figure; writes a PNG to path if given."""
    owned = not isinstance(effect, Effect)
    fx = Effect(effect) if owned else effect
    try:
        for name, value in (settings or {}).items():
            fx.parameters[name] = value
        grid, pairs = measure(fx, sample_rate, channels=channels, method=method, seconds=seconds,
                              level_db=level_db, fmin=fmin, fmax=fmax, smoothing=smoothing)
        fig, axes = _figure(size, 2 if phase else 1)
        magnitude = axes[0]
        strongest = max((np.max(np.abs(h)) for h in pairs.values()), default=1.0)
        for (source, target), h in sorted(pairs.items()):
            if np.max(np.abs(h)) < strongest * 1e-3:  # more than 60 dB below the loudest pair
                continue
            label = f"{CHANNEL_NAMES[source]} \u2192 {CHANNEL_NAMES[target]}"
            style = _STYLES[source % len(_STYLES)]  # pairs from another input stay visible where they coincide
            line, = magnitude.plot(grid, 20.0 * np.log10(np.maximum(np.abs(h), 1e-10)), style, label=label)
            if phase:
                axes[1].plot(grid, np.degrees(np.unwrap(np.angle(h))), style, color=line.get_color(), label=label)
        signal = "swept sine" if method == "sweep" else "white noise"
        magnitude.set_ylabel("Magnitude (dB)")
        magnitude.set_title(f"{fx.name} {fx.version}: response to {signal} at {level_db:g} dBFS\n"
                            + _wrap(f"{settings_text(fx)}; {sample_rate} Hz, {channels} channels in, "
                                    f"1/{round(1 / smoothing)}-octave smoothing"), fontsize="medium")
        if pairs:
            magnitude.legend(title="input \u2192 output", fontsize="small", ncol=2 if len(pairs) > 8 else 1)
        else:
            magnitude.text(0.5, 0.5, "no output", transform=magnitude.transAxes, ha="center")
        _least_span(magnitude, 12.0)  # a flat response looks flat, not like ripple
        if phase:
            axes[1].set_ylabel("Phase (degrees)")
            _least_span(axes[1], 90.0)
        for ax in axes:
            _frequency_axis(ax, grid[0], grid[-1])
        axes[-1].set_xlabel("Frequency (Hz)")
        return _save(fig, path)
    finally:
        if owned:
            fx.close()


def _welch(x, rate, n=16384):
    """Power spectral density of x (one channel), in full scale squared per Hz."""
    n = min(n, 1 << max(4, int(np.log2(max(len(x), 16)))))
    if len(x) < n:
        x = np.concatenate([x, np.zeros(n - len(x))])
    window = np.hanning(n)
    total, count = 0.0, 0
    for start in range(0, len(x) - n + 1, n // 2):
        total = total + np.abs(np.fft.rfft(window * x[start:start + n])) ** 2
        count += 1
    density = total / (count * rate * np.sum(window ** 2))
    density[1:-1] *= 2.0  # one-sided
    return np.fft.rfftfreq(n, 1.0 / rate), density


def _levels(x, rate, window_s=0.05):
    """Short-term RMS over all channels (dBFS) at the window centres."""
    n = max(1, int(window_s * rate))
    count = max(1, x.shape[1] // n)
    power = np.mean(x[:, :count * n].reshape(x.shape[0], count, n) ** 2, axis=(0, 2))
    return (np.arange(count) + 0.5) * n / rate, _db(power)


def _summary(x):
    peak = np.max(np.abs(x))
    rms = np.sqrt(np.mean(x ** 2))
    return f"peak {20 * np.log10(max(peak, 1e-15)):.1f} dBFS, RMS {20 * np.log10(max(rms, 1e-15)):.1f} dBFS"


def compare(input, output, rate, *, title=None, labels=("before", "after"), fmin=20.0, size=DEFAULT_SIZE,
            path=None):
    """Draws the spectra (per channel) and the short-term levels of input
    and output, (channels, frames) or (frames,) arrays at rate Hz, before
    and after an effect. Returns the Figure; writes a PNG to path if given."""
    before, after = _planar(input, "input"), _planar(output, "output")
    fig, (spectrum, levels) = _figure(size, 2, sharex=False)
    colours = [f"C{i}" for i in range(10)]
    fmax = rate / 2.0
    grid = np.geomspace(fmin, fmax, 300)
    for signal, style, label in ((before, "--", labels[0]), (after, "-", labels[1])):
        for c in range(signal.shape[0]):
            freqs, density = _welch(signal[c], rate)
            smoothed = _smooth(freqs, density, grid, 1 / 6).real
            name = CHANNEL_NAMES[c] if c < len(CHANNEL_NAMES) else str(c + 1)
            spectrum.plot(grid, _db(smoothed), style, color=colours[c % 10], linewidth=1.2,
                          label=f"{label} {name}")
        t, level = _levels(signal, rate)
        levels.plot(t, level, style, color="C0" if style == "--" else "C3", label=f"{label}: {_summary(signal)}")
    _frequency_axis(spectrum, fmin, fmax)
    spectrum.set_xlabel("Frequency (Hz)")
    spectrum.set_ylabel("Power density (dBFS/Hz, 1/6 octave)")
    spectrum.set_title(title or f"{labels[0]} and {labels[1]} at {rate} Hz", fontsize="medium")
    spectrum.legend(fontsize="small", ncol=2)
    levels.set_xlabel("Time (s)")
    levels.set_ylabel("RMS over 50 ms (dBFS)")
    levels.grid(True, alpha=0.4)
    levels.legend(fontsize="small")
    return _save(fig, path)
