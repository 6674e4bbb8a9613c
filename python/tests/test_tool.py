"""The binding against the qortech command-line host: the same output bit for
bit on the same input and settings, the same state files, the same latency
table and the same error messages."""

import json
import re
import warnings

import numpy as np
import pytest
import soundfile

import qortech64
from conftest import AVAILABLE, LISTED, programme, run_tool, same_bits, tool_error, varied_settings

pytestmark = pytest.mark.usefixtures("tool")  # skipped where the host is not built

LAYOUTS = [(2, 48000), (6, 44100), (1, 32000)]  # stereo, 5.1, mono; one rate of each coefficient set


def _sets(settings):
    return [arg for key, value in settings.items() for arg in ("--set", f"{key}={value}")]


def _process(tmp_path, name, audio, rate, args=()):
    source, target = tmp_path / "in.wav", tmp_path / "out.wav"
    soundfile.write(source, audio.T, rate, subtype="FLOAT")
    run_tool("process", name, str(source), str(target), "-q", *args)
    data, got_rate = soundfile.read(target, dtype="float32", always_2d=True)
    assert got_rate == rate
    return data.T


@pytest.mark.parametrize("name", AVAILABLE)
@pytest.mark.parametrize("channels,rate", LAYOUTS)
@pytest.mark.parametrize("which", ["defaults", "varied"])
def test_output_equals_the_host_bit_for_bit(tmp_path, name, channels, rate, which):
    audio = programme(channels, 20000, rate, seed=channels)
    with qortech64.Effect(name) as fx:
        settings = varied_settings(fx) if which == "varied" else {}
        for key, value in settings.items():
            fx.parameters[key] = value
        for options, flags in (({}, ()), ({"latency_compensation": False}, ("--no-latency-compensation",))):
            ours = np.atleast_2d(fx(audio, rate, **options))
            if not np.isfinite(ours).all():
                # The host refuses to write non-finite audio where the binding warns.
                source = tmp_path / "in.wav"
                soundfile.write(source, audio.T, rate, subtype="FLOAT")
                code, message = tool_error("process", name, str(source), str(tmp_path / "out.wav"),
                                           *_sets(settings), *flags)
                assert code == 4 and "non-finite sample" in message, message
                continue
            theirs = _process(tmp_path, name, audio, rate, _sets(settings) + list(flags))
            assert same_bits(ours, theirs), (options, ours.shape, theirs.shape)


WITH_STATE = [n for n in AVAILABLE if qortech64.Effect(n).state_size]


@pytest.mark.parametrize("name", WITH_STATE)
def test_state_files_agree_with_the_host(tmp_path, name):
    audio = programme(2, 8000, 48000)
    theirs_file, ours_file = tmp_path / "theirs.qor", tmp_path / "ours.qor"
    with qortech64.Effect(name) as fx:
        settings = varied_settings(fx)
        theirs = _process(tmp_path, name, audio, 48000, _sets(settings) + ["--state-out", str(theirs_file)])
        for key, value in settings.items():
            fx.parameters[key] = value
        assert same_bits(fx(audio, 48000), theirs)
        fx.save_state(ours_file)
        assert ours_file.read_bytes() == theirs_file.read_bytes()
    with qortech64.Effect(name) as fx:
        fx.load_state(theirs_file)
        theirs = _process(tmp_path, name, audio, 48000, ["--state-in", str(ours_file)])
        assert same_bits(fx(audio, 48000), theirs)


def _binding_error(action):
    with pytest.raises(qortech64.QortechError) as caught:
        action()
    return caught.value.exit_code, str(caught.value)


def _effect_cases():
    misspelt = "Qor Hard Limter"
    yield "misspelt", misspelt, lambda: qortech64.Effect(misspelt)
    for name in LISTED:
        for requested in {name, name.lower()}:
            try:
                qortech64.Effect(requested).close()
            except qortech64.QortechError:
                yield requested, requested, lambda requested=requested: qortech64.Effect(requested)


@pytest.mark.parametrize("requested,action", [(r, a) for _, r, a in _effect_cases()],
                         ids=[i for i, _, _ in _effect_cases()])
def test_effect_errors_match_the_host(requested, action):
    assert _binding_error(action) == tool_error("info", requested)


def _parameter_cases(name):
    fx = qortech64.Effect(name)
    params = fx.parameters.descriptors()
    first = params[0]
    yield f"{first.name[:-2]}=1", first.name[:-2], 1
    numeric = [p for p in params if not p.enumerated]
    if numeric:
        yield f"{numeric[0].name}=loud", numeric[0].name, "loud"
        yield f"{numeric[0].name}=2.5", numeric[0].name, "2.5"
    enumerated = [p for p in params if p.enumerated]
    if enumerated:
        yield f"{enumerated[0].name}=nothing", enumerated[0].name, "nothing"


@pytest.mark.parametrize("name,assignment,key,value",
                         [(n, *case) for n in AVAILABLE for case in _parameter_cases(n)])
def test_parameter_errors_match_the_host(tmp_path, name, assignment, key, value):
    source = tmp_path / "in.wav"
    soundfile.write(source, np.zeros((256, 2), dtype=np.float32), 48000, subtype="FLOAT")
    with qortech64.Effect(name) as fx:
        def assign():
            fx.parameters[key] = value
        assert _binding_error(assign) == tool_error("process", name, str(source), str(tmp_path / "out.wav"),
                                                    "--set", assignment)


@pytest.mark.parametrize("name", WITH_STATE)
def test_state_file_errors_match_the_host(tmp_path, name):
    source = tmp_path / "in.wav"
    soundfile.write(source, np.zeros((256, 2), dtype=np.float32), 48000, subtype="FLOAT")
    other = next(n for n in WITH_STATE if n != name)
    with qortech64.Effect(other) as fx:
        fx.save_state(tmp_path / "other.qor")
    (tmp_path / "junk.qor").write_bytes(b"junk!")  # no blob is 5 bytes
    (tmp_path / "cut.qor").write_bytes((tmp_path / "other.qor").read_bytes()[:20])
    for file in ("other.qor", "junk.qor", "cut.qor", "missing.qor"):
        path = str(tmp_path / file)
        with qortech64.Effect(name) as fx:
            code, message = _binding_error(lambda: fx.load_state(path))
        expected = tool_error("process", name, str(source), str(tmp_path / "out.wav"), "--state-in", path)
        assert (code, message) == expected or (file == "missing.qor" and code == expected[0]
                                               and message.startswith(expected[1] + ": ")), file


def test_a_value_outside_its_range_is_refused_with_the_host_s_words(tmp_path):
    source = tmp_path / "in.wav"
    soundfile.write(source, np.zeros((256, 2), dtype=np.float32), 48000, subtype="FLOAT")
    _, _, stderr = run_tool("process", "Qor Hard Limiter", str(source), str(tmp_path / "out.wav"),
                            "--set", "HL-Boost Gain=49")
    with qortech64.Effect("Qor Hard Limiter") as fx:
        def assign():
            fx.parameters["HL-Boost Gain"] = 49
        code, message = _binding_error(assign)
    # The host warns and goes on; the binding refuses, in the same words.
    assert code == qortech64.InvalidValueError.exit_code and re.search(f"warning: {re.escape(message)}[;.]",
                                                                       stderr), stderr


def test_a_rate_without_its_own_set_is_run_or_refused_as_the_host_does(tmp_path):
    """At 96000 Hz the fixed-table effects run their 48000 Hz set and the
    utility-backed ones, which prepare for the three table rates only, do not
    run: the binding refuses exactly where the host does, in its words."""
    source = tmp_path / "in.wav"
    audio = programme(2, 512, 96000)
    soundfile.write(source, audio.T, 96000, subtype="FLOAT")
    refused = set()
    for name in AVAILABLE:
        code = run_tool("process", name, str(source), str(tmp_path / "out.wav"), "-q", check=False)[0]
        with qortech64.Effect(name) as fx, warnings.catch_warnings():
            warnings.simplefilter("ignore", qortech64.QortechWarning)
            if code == 0:
                assert fx(audio, 96000).shape[-1] == 512, name
                continue
            refused.add(name)
            assert _binding_error(lambda: fx(audio, 96000)) == tool_error(
                "process", name, str(source), str(tmp_path / "out.wav")), name
            assert "does not run at 96000 Hz" in str(_binding_error(lambda: fx.init(2, 96000))[1])
    assert {"Qor Subtera", "Qor Lumora"} & set(AVAILABLE) <= refused


@pytest.mark.parametrize("name", AVAILABLE)
def test_the_latency_table_agrees_with_the_host(tmp_path, name):
    info = json.loads(run_tool("info", name, "--json")[1])
    with qortech64.Effect(name) as fx:
        if info["latencyFrames"] is not None:  # after Init(2, 48000) with the values process starts from
            fx.init(2, 48000)
            assert info["latencyFrames"] == fx.latency
        source, target = tmp_path / "in.wav", tmp_path / "out.wav"
        for rate in (32000, 44100, 48000):
            soundfile.write(source, np.zeros((512, 2), dtype=np.float32), rate, subtype="FLOAT")
            for settings in ({}, varied_settings(fx)):
                stderr = run_tool("process", name, str(source), str(target), *_sets(settings))[2]
                noted = re.search(f"note: {re.escape(name)} delays its output by ([0-9]+) frames", stderr)
                with qortech64.Effect(name) as other:
                    for key, value in settings.items():
                        other.parameters[key] = value
                    other.init(2, rate)
                    assert other.latency == (int(noted.group(1)) if noted else 0), (rate, settings)
