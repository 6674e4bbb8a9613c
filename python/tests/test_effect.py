"""The binding on its own: effects, parameters, state, Init, shapes,
streaming and latency alignment."""

import gc
import re
import warnings

import numpy as np
import pytest

import qortech64
from conftest import AVAILABLE, LISTED, programme, same_bits, varied_settings

WITH_STATE = [name for name in AVAILABLE if qortech64.Effect(name).state_size]


def test_effects_lists_every_name_with_what_this_build_creates():
    found = qortech64.effects()
    assert [e.name for e in found] == LISTED and AVAILABLE
    for e in found:
        if e.available:
            assert re.fullmatch(r"\d+\.\d+\.\d+\.\d+", e.version) and re.fullmatch(r"\d+\.\d+\.\d+\.\d+",
                                                                                     e.module_version)
            assert e.input_block_size >= 0 and e.state_size >= 0
        else:
            assert e.version is None


def test_an_effect_is_destroyed_on_close_and_when_collected():
    with qortech64.Effect(AVAILABLE[0]) as fx:
        assert not fx.closed
    assert fx.closed
    with pytest.raises(qortech64.QortechError, match="is closed"):
        fx.parameters.describe("x")
    other = qortech64.Effect(AVAILABLE[0])
    finalizer = other._finalizer
    del other
    gc.collect()
    assert not finalizer.alive


@pytest.mark.parametrize("name", AVAILABLE)
def test_parameters_describe_static_then_dynamic_lists(name):
    with qortech64.Effect(name) as fx:
        descriptors = fx.parameters.descriptors()
        assert [p.name for p in descriptors] == list(fx.parameters) and len(fx.parameters) == len(descriptors)
        assert [p.dynamic for p in descriptors] == sorted(p.dynamic for p in descriptors)
        for p in descriptors:
            value = fx.parameters[p.name]
            if p.enumerated:
                assert p.unit == "enum" and p.values and p.range == (0, len(p.values) - 1)
                assert p.default in p.values and value in p.values + (None,)
            else:
                assert p.unit in ("integer", "percent", "dB", "scaled") and p.values == ()
                assert isinstance(value, int) or value is None


# Values an effect documents that it raises or keeps: (effect, parameter,
# set) -> read.
CLAMPED = {("Qor Vistora", "VSTR-Mix Fade", 0): 5, ("Qor Vistora", "VSTR-Delay Line Aperture", 0): 16,
           ("Qor Vistora", "VSTR-Delay Line Max Gain Limit", 0): 5}

# Values an effect refuses with the settings in force: Qor Lumora's audio
# size may not lie below its analysis size (both start at 150 Hz), and its
# wide-surround center boost takes 25 and up.
REFUSED = {("Qor Lumora", "LUMORA3D-Deepra Speaker Audio Size", v)
           for v in ("LUMORA3D-40Hz", "LUMORA3D-60Hz", "LUMORA3D-100Hz", "LUMORA3D-120Hz")} | {
    ("Qor Lumora", "LUMORA3D-VivraX WideSur Center Boost Level", 0)}


@pytest.mark.parametrize("name", AVAILABLE)
def test_every_parameter_reads_back_what_was_set(name):
    with qortech64.Effect(name) as fx:
        for p in fx.parameters.descriptors():
            for value in (p.values if p.enumerated else sorted({p.minimum, p.maximum, p.default})):
                if (name, p.name, value) in REFUSED:
                    with pytest.raises(qortech64.EffectRefusedError):
                        fx.parameters[p.name] = value
                    continue
                expected = CLAMPED.get((name, p.name, value), value)
                with warnings.catch_warnings(record=True) as caught:
                    warnings.simplefilter("always")
                    fx.parameters[p.name] = value
                assert fx.parameters[p.name] == expected, p.name
                # The binding says so when a value does not read back as set.
                assert [str(w.message) for w in caught] == ([] if expected == value else [
                    f'"{p.name}" reads back {expected} after setting {value}'])


@pytest.mark.parametrize("name", AVAILABLE)
def test_settings_stay_in_force_across_init(name):
    with qortech64.Effect(name) as fx:
        settings = varied_settings(fx)
        for key, value in settings.items():
            fx.parameters[key] = value
        assert fx.settings == settings
        fx.init(2, 44100)
        assert {key: fx.parameters[key] for key in settings} == settings


@pytest.mark.parametrize("name", WITH_STATE)
def test_state_round_trip_restores_the_settings(name):
    with qortech64.Effect(name) as a, qortech64.Effect(name) as b:
        for key, value in varied_settings(a).items():
            a.parameters[key] = value
        a.init(2, 48000)
        blob = a.state
        assert isinstance(blob, bytes) and len(blob) == a.state_size
        b.state = bytearray(blob)
        assert b.state_loaded and b.state == blob and b.settings == {}
        b.init(2, 48000)  # kept across Init as the parameters are
        assert dict(b.parameters) == dict(a.parameters)
        assert b.state == blob


@pytest.mark.parametrize("name", WITH_STATE)
def test_a_state_saved_after_a_run_renders_that_run_again(tmp_path, name):
    """Settings made, the state saved after processing (as --state-out saves
    it) and loaded into a fresh object: the same output bit for bit. Qor
    Rondix Headphone resets its settings in Init and Qor Vistora re-applies
    its rendering mode's preset there, and Vistora's blob also holds its delay
    lines and measurements as the run left them."""
    audio = programme(2, 48000, 48000)
    with qortech64.Effect(name) as a, qortech64.Effect(name) as b:
        for key, value in varied_settings(a).items():
            a.parameters[key] = value
        first = a(audio, 48000)
        a.save_state(tmp_path / "run.qor")
        b.load_state(tmp_path / "run.qor")
        assert same_bits(b(audio, 48000), first)


@pytest.mark.parametrize("name", WITH_STATE)
def test_state_of_the_wrong_size_is_refused_and_changes_nothing(name):
    with qortech64.Effect(name) as fx:
        size = fx.state_size
        before = fx.state
        for wrong in (size + 1, size - 1):
            with pytest.raises(qortech64.StateError, match=re.escape(
                    f"the state is neither a qortech state file nor a raw {name} blob: it holds {wrong} bytes, "
                    f"the blob is {size}")) as caught:
                fx.state = bytes(wrong)
            assert caught.value.exit_code == 3
        with pytest.raises(TypeError):
            fx.state = "not bytes"
        assert fx.state == before and not fx.state_loaded


@pytest.mark.parametrize("name", WITH_STATE)
def test_state_files_round_trip(tmp_path, name):
    path = tmp_path / "settings.qor"
    with qortech64.Effect(name) as a, qortech64.Effect(name) as b:
        for key, value in varied_settings(a).items():
            a.parameters[key] = value
        a.save_state(path)
        data = path.read_bytes()
        assert data.startswith(b"QORSTATE") and data.endswith(a.state) and name.encode() in data
        b.load_state(path)
        assert b.state == a.state
        b.state = data  # the file's bytes are taken as well
        assert b.state == a.state
        damaged = data[:-1]
        with pytest.raises(qortech64.StateError, match=re.escape(
                f"the state is damaged: the header announces {len(data)} bytes, the file holds {len(damaged)}")):
            b.state = damaged


def test_parameter_errors_name_the_closest_and_the_range():
    name = AVAILABLE[0]
    with qortech64.Effect(name) as fx:
        first = fx.parameters.descriptors()[0]
        with pytest.raises(qortech64.UnknownParameterError, match=re.escape(
                f'unknown parameter "{first.name[:-1]}" for {fx.name} (names are case-sensitive); closest: '
                f'"{first.name}"')):
            fx.parameters[first.name[:-1]] = 1
        with pytest.raises(KeyError):  # a Mapping's KeyError: get() and `in` work as for a dict
            fx.parameters[first.name.lower()]
        assert fx.parameters.get("no such parameter") is None and first.name in fx.parameters
        with pytest.raises(TypeError):
            del fx.parameters[first.name]
        numeric = next(p for p in fx.parameters.descriptors() if not p.enumerated)
        with pytest.raises(qortech64.InvalidValueError, match=re.escape(
                f'"{numeric.name}" = {numeric.maximum + 1} lies outside its range ({numeric.unit}, '
                f'{numeric.minimum} to {numeric.maximum})')):
            fx.parameters[numeric.name] = numeric.maximum + 1
        for bad in (0.5, "1x", "", None):
            with pytest.raises(qortech64.InvalidValueError, match="takes a whole number"):
                fx.parameters[numeric.name] = bad
        fx.parameters[numeric.name] = f"+{numeric.maximum}" if numeric.maximum >= 0 else str(numeric.maximum)
        assert fx.parameters[numeric.name] == numeric.maximum


def test_enumerated_values_are_value_strings():
    name, p = next((n, p) for n in AVAILABLE for p in qortech64.Effect(n).parameters.descriptors() if p.enumerated)
    with qortech64.Effect(name) as fx:
        with pytest.raises(qortech64.InvalidValueError, match=re.escape(f'"nope" is not a value of "{p.name}"; '
                                                                        f'values: "{p.values[0]}"')):
            fx.parameters[p.name] = "nope"
        with pytest.raises(qortech64.InvalidValueError, match="is not a value of"):
            fx.parameters[p.name] = 1  # an index is not a value string
        fx.parameters[p.name] = p.values[-1].upper()  # a unique match ignoring case
        assert fx.parameters[p.name] == p.values[-1]


def test_unknown_and_unavailable_effects():
    with pytest.raises(qortech64.UnknownEffectError, match=re.escape(
            'unknown effect "Qor Nothing"; effects: ' + ", ".join(f'"{n}"' for n in LISTED))):
        qortech64.Effect("Qor Nothing")
    for name in set(LISTED) - set(AVAILABLE):
        with pytest.raises(qortech64.EffectRefusedError, match=f'"{re.escape(name)}" is listed but cannot be '
                                                              "created in this build"):
            qortech64.Effect(name)


@pytest.mark.parametrize("name", AVAILABLE)
def test_mono_frames_shape_and_float64(name):
    audio = programme(1, 3000, 48000)[0]
    with qortech64.Effect(name) as fx:
        out = fx(audio, 48000)
        assert out.dtype == np.float32 and out.flags.c_contiguous
        assert out.shape[-1] == audio.shape[0]
        if out.ndim == 2:  # an effect that writes more than the one channel it got
            assert out.shape[0] > 1
        assert same_bits(fx(audio.astype(np.float64), 48000), out)
        assert same_bits(fx(audio[np.newaxis, :], 48000), np.atleast_2d(out))


def test_audio_that_is_not_a_signal_is_refused():
    with qortech64.Effect(AVAILABLE[0]) as fx:
        with pytest.raises(TypeError, match="float32 or float64"):
            fx(np.zeros(100, dtype=np.int16), 48000)
        with pytest.raises(ValueError, match=re.escape("soundfile reads (frames, channels): pass data.T")):
            fx(np.zeros((1000, 2), dtype=np.float32), 48000)
        with pytest.raises(ValueError, match="1 to 7"):
            fx(np.zeros((8, 100), dtype=np.float32), 48000)
        with pytest.raises(ValueError, match=r"\(channels, frames\) or \(frames,\)"):
            fx(np.zeros((2, 2, 2), dtype=np.float32), 48000)
        with pytest.raises(qortech64.InvalidValueError, match="channels must be 1 to 7"):
            fx.init(0, 48000)


@pytest.mark.parametrize("name", AVAILABLE)
@pytest.mark.parametrize("channels,rate", [(2, 48000), (6, 44100)])
@pytest.mark.parametrize("compensate", [True, False])
def test_streaming_in_pieces_equals_one_call(name, channels, rate, compensate):
    audio = programme(channels, 9000, rate)
    with qortech64.Effect(name) as whole, qortech64.Effect(name) as pieces:
        expected = whole(audio, rate, latency_compensation=compensate)
        assert expected.shape[-1] == audio.shape[1]
        got, start = [], 0
        for size in (1000, 1, 37, 4096, 300, 10000):
            got.append(pieces(audio[:, start:start + size], rate, reset=False, latency_compensation=compensate))
            start += size
        got.append(pieces.flush())
        assert same_bits(np.concatenate(got, axis=1), expected)
        # Every reset=True call starts afresh, and so does a stream after reset() and init().
        assert same_bits(whole(audio, rate, latency_compensation=compensate), expected)
        pieces.reset()
        pieces.init(channels, rate)
        again = [pieces(audio[:, :5000], rate, reset=False, latency_compensation=compensate),
                 pieces(audio[:, 5000:], rate, reset=False, latency_compensation=compensate), pieces.flush()]
        assert same_bits(np.concatenate(again, axis=1), expected)


def test_a_stream_holds_back_what_is_not_ready_and_keeps_its_layout():
    with qortech64.Effect("Qor Hard Limiter") as fx:
        # The limiter writes L and R of a 5.1 host, from the first piece on.
        assert fx(np.ones((6, 100), dtype=np.float32), 48000, reset=False).shape == (2, 0)  # short of a block
        assert fx(np.ones((6, 400), dtype=np.float32), 48000, reset=False).shape == (2, 256 - 240)
        with pytest.raises(ValueError, match="this stream runs 6 channels at 48000 Hz"):
            fx(np.zeros((2, 100), dtype=np.float32), 48000, reset=False)
        assert fx.flush().shape == (2, 500 - 16)
        assert fx.flush().shape[-1] == 0  # nothing left once flushed


@pytest.mark.parametrize("name", AVAILABLE)
def test_latency_compensation_aligns_an_impulse(name):
    rate, at = 48000, 1000
    for settings in ({}, None):
        impulse = np.zeros((2, 4000), dtype=np.float32)
        impulse[:, at] = 0.5
        with qortech64.Effect(name) as fx:
            for key, value in (varied_settings(fx) if settings is None else settings).items():
                fx.parameters[key] = value
            aligned = fx(impulse, rate)
            delay = fx.latency
            raw = fx(impulse, rate, latency_compensation=False)
        assert same_bits(aligned[:, :impulse.shape[1] - delay], raw[:, delay:])
        first = np.flatnonzero(np.any(np.abs(aligned) > 1e-6, axis=0))
        assert first.size and first[0] == at, (name, settings, delay, first[:3])


def test_the_limiter_latency_follows_its_switch():
    with qortech64.Effect("Qor Hard Limiter") as fx:
        assert fx.latency == 240
        fx.parameters["HL-Process Enable"] = 0
        assert fx.latency == 0


def test_the_output_holds_the_channels_the_effect_writes():
    audio = programme(6, 2000, 48000)
    with qortech64.Effect("Qor Hard Limiter") as fx:
        assert fx(audio, 48000).shape == (2, 2000) and fx.output_ids == (0, 1)  # L and R of a 5.1 host
        assert fx(audio, 48000, out_channels=7).shape == (7, 2000) and fx.output_ids == tuple(range(7))
        assert fx(audio[:2], 48000, channels=6).shape == (2, 2000)
        with pytest.raises(ValueError, match="fewer than the 6 channels"):
            fx(audio, 48000, channels=2)


def test_a_rate_without_its_own_set_is_noted_once():
    with qortech64.Effect("Qor Hard Limiter") as fx, warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        fx(np.zeros((2, 512), dtype=np.float32), 96000)
    notes = [str(w.message) for w in caught if issubclass(w.category, qortech64.QortechWarning)]
    assert notes == ["Qor Hard Limiter's Init refused 96000 Hz; it runs with its 48000 Hz coefficient set "
                     "(the audio is not resampled)"]


@pytest.mark.parametrize("frames", [0, 1, 255, 257])
def test_output_keeps_the_input_length(frames):
    for name in AVAILABLE:
        with qortech64.Effect(name) as fx:
            assert fx(np.zeros((2, frames), dtype=np.float32), 48000).shape[-1] == frames


@pytest.mark.skipif("Qor Parlo+" not in AVAILABLE or "Qor AEC/NR" not in AVAILABLE,
                    reason="the voice effects are not in this build")
def test_the_voice_effects_hand_channel_7_to_the_callback():
    audio = programme(2, 3000, 48000)
    seen = []

    def half(channels, frames):
        seen.append((sorted(channels), frames))
        channels[7][:] = 0.5

    with qortech64.Effect("Qor Parlo+") as fx:
        silent = fx(audio, 48000)
        assert same_bits(silent[0], audio[0]) and not silent[1].any()  # the host's buffer is left silent
        out = fx(audio, 48000, callback=half)
        assert same_bits(out[0], audio[0]) and np.all(out[1] == 0.5)
        assert seen and all(ids == [7] for ids, _ in seen) and sum(frames for _, frames in seen) == 3000

    def double(channels, frames):
        channels[7] *= 2.0

    with qortech64.Effect("Qor AEC/NR") as fx:
        out = fx(audio, 48000, callback=double)
        assert same_bits(out[0], audio[0] * 2.0) and same_bits(out[1], audio[1])

        def fails(channels, frames):
            raise RuntimeError("from the callback")

        with pytest.raises(RuntimeError, match="from the callback"):
            fx(audio, 48000, callback=fails)
