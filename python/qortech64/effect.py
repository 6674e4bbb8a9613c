"""One effect object behind the plain-C interface: its parameters, its
settings blob, Init, and Process driven the way the command-line host drives
it (fixed block sizes padded, latency compensated, settings kept across
Init)."""

import ctypes
import dataclasses
import numbers
import warnings
import weakref
from collections.abc import MutableMapping

import numpy as np

from . import _library, state_file
from ._errors import (EffectRefusedError, FileError, InvalidValueError, QortechError, QortechWarning, StateError,
                      UnknownEffectError, UnknownParameterError, closest_names, join_quoted, lower, quote)
from .latency import bucket_rate, latency_frames

CHANNEL_IDS = 7  # front left .. back surround: what a host feeds
CHANNEL_NAMES = ("L", "R", "C", "LFE", "Ls", "Rs", "Bs")
TABLE_RATES = (32000, 44100, 48000)
CHUNK = 4096  # frames per Process call for effects that take any count, as the host reads files

_UNIT_NAMES = {0: "integer", 1: "enum", 2: "percent", 3: "dB", 4: "scaled"}
_INT32 = (-2**31, 2**31 - 1)
# Fills the output buffers of the call that finds the written channels: a NaN
# with a payload no arithmetic produces.
_MARKER = np.array([0x7FC0DEAD], dtype=np.uint32).view(np.float32)[0]


def format_version(packed):
    return f"{packed >> 24}.{(packed >> 16) & 0xFF}.{(packed >> 8) & 0xFF}.{packed & 0xFF}"


@dataclasses.dataclass(frozen=True)
class Parameter:
    """One parameter descriptor, copied out of the library."""

    name: str
    unit: str          # "integer", "enum", "percent", "dB" or "scaled"
    unit_code: int
    minimum: int
    maximum: int
    default: object    # a number, or the default value string of an enumerated parameter
    values: tuple      # value strings of an enumerated parameter, in index order
    scale: float
    dynamic: bool      # from the dynamic list (GetDynamicParameters)

    @property
    def enumerated(self):
        return self.unit_code == _library.UNIT_ENUMERATED

    @property
    def range(self):
        return (self.minimum, self.maximum)

    def range_text(self):
        return f"{self.unit}, {self.minimum} to {self.maximum}"


def _parameter(desc, dynamic):
    values = ()
    if desc.enumStrings and desc.enumCount > 0:
        values = tuple((desc.enumStrings[k] or b"").decode("utf-8", "replace") for k in range(desc.enumCount))
    unit_code = int(desc.unit)
    default = int(desc.defaultValue)
    if unit_code == _library.UNIT_ENUMERATED:
        default = values[default] if 0 <= default < len(values) else f"#{default}"
    return Parameter(name=desc.name.decode("utf-8", "replace"), unit=_UNIT_NAMES.get(unit_code, "unit?"),
                     unit_code=unit_code, minimum=int(desc.minimum), maximum=int(desc.maximum), default=default,
                     values=values, scale=float(desc.scale), dynamic=dynamic)


def effects():
    """Every effect the library lists: name, versions, block sizes, blob size
    and whether this build can create it."""
    library = _library.load()
    found = []
    for name in library.names():
        pointer = library.create(name)
        if pointer is None:
            found.append(EffectInfo(name, False))
            continue
        try:
            table = _library.vtbl_of(pointer)
            size = ctypes.c_uint32(0)
            state_size = size.value if table.GetState(pointer, None, ctypes.byref(size)) else 0
            found.append(EffectInfo(name, True, format_version(table.GetVersion(pointer)),
                                    format_version(table.GetModuleVersion(pointer)), table.GetInputBlockSize(pointer),
                                    table.GetOutputBlockSize(pointer), state_size))
        finally:
            library.destroy(pointer)
    return found


@dataclasses.dataclass(frozen=True)
class EffectInfo:
    name: str
    available: bool    # this build can create it
    version: str = None
    module_version: str = None
    input_block_size: int = None   # 0: any frame count
    output_block_size: int = None
    state_size: int = None         # settings blob in bytes, 0 for none


def _open(library, requested):
    """The object for requested, or the host's error naming what exists."""
    pointer = library.create(requested)
    if pointer is not None:
        return pointer
    names = library.names()
    for name in names:
        if name == requested:
            raise EffectRefusedError(f"{quote(name)} is listed but cannot be created in this build")
        if lower(name) == lower(requested):
            exact = library.create(name)
            if exact is not None:
                library.destroy(exact)
                raise UnknownEffectError(f"unknown effect {quote(requested)}: this effect's name is matched "
                                         f"exactly; did you mean {quote(name)}?")
            raise EffectRefusedError(f"{quote(name)} is listed but cannot be created in this build")
    raise UnknownEffectError(f"unknown effect {quote(requested)}; effects: {join_quoted(names)}")


class Parameters(MutableMapping):
    """An effect's parameters by name: reading gives the current value (a
    number, the value string of an enumerated parameter, or None when the
    effect answers nothing), assigning sets it. describe(name) gives the
    descriptor: unit, range, default and value strings."""

    def __init__(self, effect):
        self._effect = effect

    def _find(self, name):
        param = self._effect._descriptors().get(name)
        if param is None:
            self._effect._unknown_parameter(name)
        return param

    def describe(self, name):
        return self._find(name)

    def descriptors(self):
        """Every descriptor, static list first, then the dynamic one."""
        return list(self._effect._descriptors().values())

    def __getitem__(self, name):
        return self._effect._read_value(self._find(name))

    def __setitem__(self, name, value):
        self._effect._set(self._find(name), value)

    def __delitem__(self, name):
        raise TypeError("parameters cannot be removed")

    def __iter__(self):
        return iter(list(self._effect._descriptors()))

    def __len__(self):
        return len(self._effect._descriptors())

    def __contains__(self, name):
        return name in self._effect._descriptors()

    def __repr__(self):
        return "{" + ", ".join(f"{k!r}: {v!r}" for k, v in self.items()) + "}"


class _Stream:
    """One run of audio through the effect since the Init that started it."""

    def __init__(self, channels, rate, latency, block, keep_ids):
        self.channels = channels       # given to Init
        self.rate = rate
        self.latency = latency         # frames fed in silence at the end and dropped at the start
        self.drop = latency            # of which still to drop
        self.block = block             # fixed frames per call, 0 for any
        self.keep_ids = keep_ids       # output ids returned
        self.pending = np.zeros((1, 0), dtype=np.float32)  # input short of a block
        self.frames_in = 0
        self.frames_out = 0


class Effect:
    """One effect object, created by display name, destroyed by close(), at
    the end of a with block, or when garbage collected.

        with qortech64.Effect("Qor Hard Limiter") as fx:
            fx.parameters["HL-Boost Gain"] = 6
            out = fx(audio, 48000)     # (channels, frames) or (frames,) in, float32 out
    """

    def __init__(self, name):
        self._library = _library.load()
        self._adopt(_open(self._library, name))
        display = self._table.GetName(self._pointer)
        self.name = display.decode("utf-8", "replace") if display else name
        self._used = False          # Process ran since the object was created
        self._desc_key = None
        self._desc = {}
        self._state_loaded = None   # the blob last set through .state
        self._settings = {}         # parameter -> value set since, in the order set
        self._configured = None     # (channels, rate) of the last Init
        self._init_rate = 48000     # the rate the last Init accepted
        self._stream = None
        self._last_shape = None
        self._last_keep = None
        self.parameters = Parameters(self)
        self._make_buffers()

    # -- lifetime ---------------------------------------------------------
    def _adopt(self, pointer):
        self._pointer = pointer
        self._finalizer = weakref.finalize(self, self._library.destroy, pointer)
        self._table = _library.vtbl_of(pointer)
        self._process = self._table.Process

    def reset(self):
        """Starts over as a new object of the same effect with the settings
        made through the binding (blob and parameters), so that nothing of
        the audio run so far remains: some effects keep signal history
        across Init (Vistora's delay lines). Calls with reset=True do this
        themselves; the next reset=False call starts a stream from here."""
        self._self()
        if self._used:
            pointer = self._library.create(self.name)
            if pointer is None:
                raise EffectRefusedError(f"{quote(self.name)} cannot be created again")
            self._finalizer()
            self._adopt(pointer)
            self._used = False
            self._desc_key = None
            if self._state_loaded is not None:
                self._apply_state(self._state_loaded, self.state_size)
            for param, value in self._settings.values():
                self._apply(param, value)
        self._configured = None
        self._stream = None

    def close(self):
        self._finalizer()
        self._pointer = None

    @property
    def closed(self):
        return self._pointer is None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _self(self):
        if self._pointer is None:
            raise QortechError(f"{self.name} is closed")
        return self._pointer

    def __repr__(self):
        state = "closed" if self.closed else f"version {self.version}"
        return f"<qortech64.Effect {quote(self.name)} {state}>"

    # -- what the effect reports -------------------------------------------
    @property
    def version(self):
        return format_version(self._table.GetVersion(self._self()))

    @property
    def module_version(self):
        return format_version(self._table.GetModuleVersion(self._self()))

    @property
    def input_block_size(self):
        """Frames every Process call must carry; 0 when any count is taken."""
        return self._table.GetInputBlockSize(self._self())

    @property
    def output_block_size(self):
        return self._table.GetOutputBlockSize(self._self())

    @property
    def state_size(self):
        """Bytes of the settings blob (0 when the effect keeps none)."""
        size = ctypes.c_uint32(0)
        return size.value if self._table.GetState(self._self(), None, ctypes.byref(size)) else 0

    @property
    def latency(self):
        """Frames by which the output lags the input with the settings in
        force at the rate of the last Init (48000 Hz before the first): 0
        where the effect adds none or its delay is not known. Processing
        aligns the output by this much unless told not to."""
        return latency_frames(self, self._init_rate)

    @property
    def settings(self):
        """The parameters set through the binding since creation or the last
        state assignment, in the order set: what Init must not lose."""
        return {name: value for name, (_, value) in self._settings.items()}

    @property
    def state_loaded(self):
        """Whether a settings blob was assigned to state."""
        return self._state_loaded is not None

    # -- parameters ----------------------------------------------------------
    def _descriptors(self):
        pointer = self._self()
        static, dynamic = ctypes.POINTER(_library.ParamDesc)(), ctypes.POINTER(_library.ParamDesc)()
        n_static = self._table.GetParameters(pointer, ctypes.byref(static))
        n_dynamic = self._table.GetDynamicParameters(pointer, ctypes.byref(dynamic))
        key = (ctypes.cast(static, ctypes.c_void_p).value, n_static, ctypes.cast(dynamic, ctypes.c_void_p).value,
               n_dynamic)
        if key != self._desc_key:  # lists stay put until the library rebuilds them
            found = {}
            for lst, count, is_dynamic in ((static, n_static, False), (dynamic, n_dynamic, True)):
                if not lst:
                    continue
                for i in range(count):
                    if lst[i].name:
                        param = _parameter(lst[i], is_dynamic)
                        found.setdefault(param.name, param)
            self._desc, self._desc_key = found, key
        return self._desc

    def _unknown_parameter(self, name):
        names = list(self._descriptors())
        if not names:
            raise UnknownParameterError(f"{self.name} has no parameters, so {quote(name)} cannot be set")
        raise UnknownParameterError(f"unknown parameter {quote(name)} for {self.name} (names are case-sensitive); "
                                    f"closest: {join_quoted(closest_names(name, names))}")

    def _get_number(self, name):
        value = ctypes.c_int32(0)
        ok = self._table.GetParameter(self._self(), name.encode("utf-8"), ctypes.byref(value))
        return value.value if ok else None

    def _get_text(self, name):
        """(answered, text) of GetParameterString."""
        text = ctypes.c_char_p()
        ok = self._table.GetParameterString(self._self(), name.encode("utf-8"), ctypes.byref(text))
        return ok, (text.value.decode("utf-8", "replace") if ok and text.value is not None else None)

    def _read_value(self, param):
        if param.enumerated:
            ok, text = self._get_text(param.name)
            if ok:
                return text
            # An effect that holds its enumerations by number (Qor Medora)
            # answers the index.
            index = self._get_number(param.name)
            return param.values[index] if index is not None and 0 <= index < len(param.values) else None
        return self._get_number(param.name)

    def _enum_by_number(self, param):
        """The effect answers the enumerated parameter by number and not by
        its value string, so it takes the index."""
        return not self._get_text(param.name)[0] and self._get_number(param.name) is not None

    def _snapshot(self):
        return [self._read_value(p) for p in self._descriptors().values()]

    @staticmethod
    def _parse(param, value):
        """The value to hand the effect: the exact value string of an
        enumerated parameter, an int within the range of a numeric one."""
        if param.enumerated:
            text = str(value).strip(" \t") if isinstance(value, str) else None
            if text in param.values:
                return text
            folded = [v for v in param.values if text is not None and lower(v) == lower(text)]
            if len(folded) == 1:  # a unique match ignoring case
                return folded[0]
            raise InvalidValueError(f"{quote(value)} is not a value of {quote(param.name)}; "
                                    f"values: {join_quoted(param.values)}")
        number = None
        if isinstance(value, numbers.Integral):
            number = int(value)
        elif isinstance(value, numbers.Real) and float(value).is_integer():
            number = int(value)
        elif isinstance(value, str):
            text = value.strip(" \t")
            digits = text[1:] if text[:1] in "+-" else text
            if digits.isdigit() and digits.isascii():
                number = int(text)
        if number is None or not _INT32[0] <= number <= _INT32[1]:
            raise InvalidValueError(f"{quote(param.name)} takes a whole number ({param.range_text()}); "
                                    f"{quote(value)} is not one")
        if not param.minimum <= number <= param.maximum:
            raise InvalidValueError(f"{quote(param.name)} = {number} lies outside its range ({param.range_text()})")
        return number

    def _apply(self, param, value):
        name = param.name.encode("utf-8")
        by_number = param.enumerated and self._enum_by_number(param)
        if by_number:
            ok = self._table.SetParameter(self._self(), name, param.values.index(value))
        elif param.enumerated:
            ok = self._table.SetParameterString(self._self(), name, value.encode("utf-8"))
        else:
            ok = self._table.SetParameter(self._self(), name, value)
        if not ok:
            call = "SetParameterString" if param.enumerated and not by_number else "SetParameter"
            raise EffectRefusedError(f"{self.name} refused {quote(param.name)} = {_shown(param, value)} "
                                     f"({call} returned false)")

    def _check_read_back(self, param, value):
        back = self._read_value(param)
        if back is None:
            warnings.warn(f"{quote(param.name)} cannot be read back from {self.name}", QortechWarning, stacklevel=4)
        elif back != value:
            shown = quote(back) if param.enumerated else back
            warnings.warn(f"{quote(param.name)} reads back {shown} after setting {_shown(param, value)}",
                          QortechWarning, stacklevel=4)

    def _set(self, param, value):
        value = self._parse(param, value)
        self._apply(param, value)
        self._settings.pop(param.name, None)  # the latest setting goes last, as it was made
        self._settings[param.name] = (param, value)
        self._check_read_back(param, value)

    # -- settings blob -------------------------------------------------------
    @property
    def state(self):
        """The settings blob as bytes. Assigning restores one: a raw blob of
        exactly state_size bytes, or the bytes of a qortech state file of
        this effect; it takes full effect at the next Init, which processing
        with reset=True runs."""
        size = self.state_size
        if size == 0:
            raise StateError(f"{self.name} keeps no settings blob")
        return self._read_state(size)

    def _read_state(self, size=None):
        size = self.state_size if size is None else size
        if size == 0:
            return b""
        buffer = ctypes.create_string_buffer(size)
        have = ctypes.c_uint32(size)
        if self._table.GetState(self._self(), buffer, ctypes.byref(have)) == 0:
            raise StateError(f"{self.name} returned no settings blob (GetState)")
        return buffer.raw

    @state.setter
    def state(self, data):
        self._load_state(bytes(memoryview(data).cast("B")), "the state", "state")

    def load_state(self, path):
        """Restores a state file written by save_state or `qortech process
        --state-out` (a raw blob of the right size is taken too)."""
        try:
            with open(path, "rb") as file:
                data = file.read()
        except OSError as error:
            raise FileError(f"cannot read state file {quote(path)}: {error.strerror or error}") from None
        self._load_state(data, f"state file {quote(path)}", "--state-in")

    def save_state(self, path):
        """Writes the settings blob as a qortech state file, as `qortech
        process --state-out` does."""
        data = state_file.encode(self.name, self._table.GetVersion(self._self()), self.state)
        try:
            with open(path, "wb") as file:
                file.write(data)
        except OSError as error:
            raise FileError(f"cannot write {quote(path)}: {error.strerror or error}") from None

    def _load_state(self, data, shown, what):
        size = self.state_size
        if size == 0:
            raise StateError(f"{self.name} keeps no settings blob, so {what} cannot be applied")
        blob = state_file.blob_for(data, shown, self.name, size)
        self._apply_state(blob, size, shown)
        self._state_loaded = blob
        self._settings.clear()  # the blob holds them now

    def _apply_state(self, blob, size, shown="the state"):
        buffer = ctypes.create_string_buffer(blob, len(blob))
        if not self._table.SetState(self._self(), buffer, len(blob)):
            raise StateError(f"{self.name} refused the settings in {shown} (SetState returned false for "
                             f"{len(blob)} bytes; its blob is {size} bytes)")

    # -- Init ----------------------------------------------------------------
    def init(self, channels, sample_rate):
        """Init(channels, sample_rate), keeping the settings made through the
        binding in force when Init restores the effect's built-in ones, as
        the command-line host does. Starts a stream that calls with
        reset=False continue. Returns the rate Init accepted. An effect that
        does not run at a rate without its own coefficient set (the
        utility-backed ones) raises EffectRefusedError, the object untouched."""
        channels, sample_rate = int(channels), int(sample_rate)
        if not 1 <= channels <= CHANNEL_IDS:
            raise InvalidValueError(f"channels must be 1 to {CHANNEL_IDS} ({' '.join(CHANNEL_NAMES)}), "
                                    f"not {channels}")
        if sample_rate <= 0:
            raise InvalidValueError(f"the sample rate must be positive, not {sample_rate}")
        pointer = self._self()
        if sample_rate not in TABLE_RATES and not self._runs_at(channels, sample_rate):
            raise EffectRefusedError(f"{self.name} does not run at {sample_rate} Hz: it prepares for 32000, 44100 "
                                     f"and 48000 Hz only (--resample {bucket_rate(sample_rate)} converts the audio "
                                     "for it)")
        before = self._snapshot()
        state_before = self._read_state() if self._state_loaded is not None else None
        rate = sample_rate
        ok = self._table.Init(pointer, channels, rate)
        if rate not in TABLE_RATES:
            if ok:
                warnings.warn(f"{rate} Hz has no coefficient set of its own; {self.name} uses its "
                              f"{bucket_rate(rate)} Hz set (the audio is not resampled)", QortechWarning,
                              stacklevel=3)
            else:
                rate = bucket_rate(rate)
                ok = self._table.Init(pointer, channels, rate)
                if ok:
                    warnings.warn(f"{self.name}'s Init refused {sample_rate} Hz; it runs with its {rate} Hz "
                                  "coefficient set (the audio is not resampled)", QortechWarning, stacklevel=3)
        if not ok:
            self._configured = None
            self._stream = None
            raise EffectRefusedError(f"{self.name} failed to initialise for {channels} channels at {sample_rate} Hz "
                                     "(Init returned false)")
        # Effects that reset their settings in Init get them again afterwards.
        discarded = self._snapshot() != before or (state_before is not None and self._read_state() != state_before)
        if discarded and (self._state_loaded is not None or self._settings):
            if self._state_loaded is not None:
                self._apply_state(self._state_loaded, self.state_size)
            for param, value in self._settings.values():
                self._apply(param, value)
            for param, value in self._settings.values():
                self._check_read_back(param, value)
        self._configured = (channels, sample_rate)
        self._init_rate = rate
        self._stream = None
        return rate

    def _runs_at(self, channels, sample_rate):
        """Whether a fresh object with these settings processes at the rate
        itself, as the host checks: the utility-backed effects prepare for
        the three table rates only and then refuse Process (Qor Subtera's
        Init still answers true), while the limiter refuses such a rate in
        Init and runs all the same."""
        with Effect(self.name) as scratch, warnings.catch_warnings():
            warnings.simplefilter("ignore", QortechWarning)

            def apply():
                if self._state_loaded is not None:
                    scratch._apply_state(self._state_loaded, scratch.state_size)
                for param, value in self._settings.values():
                    scratch._apply(param, value)

            apply()
            scratch._table.Init(scratch._self(), channels, sample_rate)
            apply()  # for the effects that reset their settings in Init
            scratch._in[:, :scratch._chunk] = 0.0
            try:
                scratch._call(channels, scratch._chunk)
            except EffectRefusedError:
                return False
            return True

    # -- processing ------------------------------------------------------------
    def _make_buffers(self):
        block = self.input_block_size
        self._chunk = block or CHUNK
        stride = max(self._chunk, block, self.output_block_size)
        self._in = np.zeros((CHANNEL_IDS, stride), dtype=np.float32)
        self._out = np.zeros((CHANNEL_IDS, stride), dtype=np.float32)
        self._in_nodes = (_library.ChannelNode * CHANNEL_IDS)()
        self._out_nodes = (_library.ChannelNode * CHANNEL_IDS)()
        floats = ctypes.POINTER(ctypes.c_float)
        for i in range(CHANNEL_IDS):
            self._in_nodes[i].buffer = self._in[i].ctypes.data_as(floats)
            self._in_nodes[i].channelId = i
            self._out_nodes[i].buffer = self._out[i].ctypes.data_as(floats)
            self._out_nodes[i].channelId = i
            self._out_nodes[i].next = ctypes.pointer(self._out_nodes[i + 1]) if i + 1 < CHANNEL_IDS else None
        self._in_head = ctypes.cast(self._in_nodes, ctypes.POINTER(_library.ChannelNode))
        self._out_head = ctypes.cast(self._out_nodes, ctypes.POINTER(_library.ChannelNode))
        self._linked = None
        # Every call carries a process callback, as the host's do; the
        # voice effects call it.
        self._callback = None
        self._callback_error = None
        self._trampoline = _library.CALLBACK_FUNCTION(_callback_trampoline(weakref.ref(self)))
        self._callback_record = _library.ProcessCallback(self._trampoline, None)
        self._callback_address = ctypes.addressof(self._callback_record)

    def _link_inputs(self, channels):
        # Input nodes for ids 0..channels-1, as the host lists them.
        if self._linked != channels:
            for i in range(CHANNEL_IDS):
                self._in_nodes[i].next = ctypes.pointer(self._in_nodes[i + 1]) if i + 1 < channels else None
            self._linked = channels

    def _call(self, channels, frames, fill=0.0):
        """One Process call on the first frames of the input buffers (a
        fixed-block effect gets its whole block); outputs start as fill."""
        n = self.input_block_size or frames
        self._out[:, :n] = fill
        self._link_inputs(channels)
        self._used = True
        ok = self._process(self._self(), self._in_head, self._out_head, n, self._callback_address)
        if self._callback_error is not None:
            error, self._callback_error = self._callback_error, None
            raise error
        if not ok:
            raise EffectRefusedError(f"{self.name} failed to process a block (Process returned false)")
        return n

    def _run(self, stream, source):
        """One Process call on source, (rows, frames) with rows up to the
        stream's channels (the rest and any padding silent); returns the
        output rows the stream keeps."""
        rows, frames = source.shape
        n = self.input_block_size or frames
        self._in[:stream.channels, :n] = 0.0
        self._in[:rows, :frames] = source
        self._call(stream.channels, frames)
        return self._out[stream.keep_ids, :frames]

    def _written_ids(self, channels, rate):
        """The ids this effect writes with the current settings, as the host
        finds them: a scratch object with the same settings gets one call of
        silence with every output buffer holding a NaN no arithmetic makes."""
        with Effect(self.name) as scratch, warnings.catch_warnings():
            warnings.simplefilter("ignore", QortechWarning)
            if self._state_loaded is not None:
                scratch.state = self._state_loaded
            for param, value in self._settings.values():
                scratch._set(param, value)
            scratch.init(channels, rate)
            scratch._in[:, :scratch._chunk] = 0.0
            n = scratch._call(channels, scratch._chunk, fill=_MARKER)
            marker = _MARKER.view(np.uint32)
            return [i for i in range(CHANNEL_IDS) if np.any(scratch._out[i, :n].view(np.uint32) != marker)]

    def _start(self, rows, channels, rate, compensate, out_channels):
        """A stream from the effect's state as it is (Init already run)."""
        if out_channels is not None:
            keep = list(range(out_channels))
        else:
            keep = self._written_ids(channels, rate)
            if not keep:
                warnings.warn(f"{self.name} writes no output channel; the output gets the input's layout, silent",
                              QortechWarning, stacklevel=3)
                keep = list(range(rows))
        return _Stream(channels, rate, self.latency if compensate else 0, self.input_block_size, keep)

    def _feed(self, stream, audio):
        """Runs a piece of a stream through the effect at once (a fixed-block
        effect keeps what falls short of a block); returns what is ready."""
        stream.frames_in += audio.shape[1]
        if stream.block:
            if stream.pending.shape[1]:
                audio = np.concatenate([stream.pending[:audio.shape[0]], audio], axis=1)
            whole = audio.shape[1] - audio.shape[1] % stream.block
            pieces = [self._run(stream, audio[:, pos:pos + stream.block]) for pos in range(0, whole, stream.block)]
            stream.pending = audio[:, whole:].copy()
        else:
            pieces = [self._run(stream, audio[:, pos:pos + self._chunk]) for pos in range(0, audio.shape[1],
                                                                                     self._chunk)]
        return self._collect(stream, pieces)

    def _whole(self, stream, audio):
        """A whole signal as the host runs it: the input and then the delay
        in silence, cut into calls of the chunk (the last padded)."""
        rows, frames = audio.shape
        total = frames + stream.latency
        pieces = []
        for pos in range(0, total, self._chunk):
            n = min(self._chunk, total - pos)
            if pos + n <= frames:
                pieces.append(self._run(stream, audio[:, pos:pos + n]))
            else:
                piece = np.zeros((rows, n), dtype=np.float32)
                piece[:, :max(0, frames - pos)] = audio[:, pos:frames]
                pieces.append(self._run(stream, piece))
        stream.frames_in += frames
        return self._collect(stream, pieces)

    def _collect(self, stream, pieces):
        if not pieces:
            return np.zeros((len(stream.keep_ids), 0), dtype=np.float32)
        out = np.concatenate(pieces, axis=1) if len(pieces) > 1 else pieces[0].copy()
        if stream.drop:
            dropped = min(stream.drop, out.shape[1])
            out = out[:, dropped:]
            stream.drop -= dropped
        # Never more than went in: the rest is the delay's tail or padding.
        out = out[:, :max(0, stream.frames_in - stream.frames_out)]
        stream.frames_out += out.shape[1]
        return np.ascontiguousarray(out)

    def _finish(self, stream):
        """A stream's last frames: what a fixed block held back and the
        delay, fed in silence."""
        held, stream.pending = stream.pending, stream.pending[:, :0]
        tail = np.zeros((stream.channels, held.shape[1] + stream.latency), dtype=np.float32)
        tail[:held.shape[0], :held.shape[1]] = held
        pieces = [self._run(stream, tail[:, pos:pos + self._chunk]) for pos in range(0, tail.shape[1], self._chunk)]
        return self._collect(stream, pieces)

    @staticmethod
    def _as_planar(audio):
        array = np.asarray(audio)
        if array.dtype not in (np.float32, np.float64):
            raise TypeError(f"audio must be a float32 or float64 array, not {array.dtype}")
        if array.ndim == 1:
            return np.ascontiguousarray(array[np.newaxis, :], dtype=np.float32), True
        if array.ndim != 2:
            raise ValueError(f"audio must have shape (channels, frames) or (frames,), not {array.shape}")
        if not 1 <= array.shape[0] <= CHANNEL_IDS:
            hint = (" (soundfile reads (frames, channels): pass data.T)"
                    if 1 <= array.shape[1] <= CHANNEL_IDS else "")
            raise ValueError(f"audio of shape {array.shape} has {array.shape[0]} channels; the effects take "
                             f"(channels, frames) arrays of 1 to {CHANNEL_IDS} channels "
                             f"({' '.join(CHANNEL_NAMES)}){hint}")
        return np.ascontiguousarray(array, dtype=np.float32), False

    @property
    def output_ids(self):
        """The channel ids of the rows of the last output (0 = L ... 6 = Bs,
        names in qortech64.CHANNEL_NAMES): the ones the effect writes, in
        id order, unless out_channels asked for others."""
        return tuple(self._last_keep) if self._last_keep is not None else None

    def _shape(self, out, mono):
        return out[0] if mono and out.shape[0] == 1 else out

    def __call__(self, audio, sample_rate, *, reset=True, latency_compensation=True, channels=None,
                 out_channels=None, callback=None):
        """Processes audio, a (channels, frames) array (rows are the channel
        ids L R C LFE Ls Rs Bs in that order) or a (frames,) mono array,
        float32 or float64, at sample_rate Hz. Returns float32 audio of the
        channels the effect writes (their ids in output_ids; a single
        channel from (frames,) input comes back as (frames,)).

        reset=True (the default) treats audio as a whole signal run through
        a fresh effect with the settings made (reset(), then Init), the way
        `qortech process` runs a file: calls of the host's size (a fixed
        block padded), the effect's delay fed in silence after the input
        and dropped at the start, so that the output is as long as the
        input and aligned with it.

        reset=False runs audio through the effect at once as the next piece
        of a stream, keeping the effect's running state; a stream starts
        after init() or reset() (or from the state as it is), with Init when
        the effect has not been initialised for this channel count and rate.
        It returns the frames that are ready, fewer than went in while the
        delay or a fixed block holds some back; flush() ends the stream with
        the rest. The pieces joined equal one reset=True call wherever the
        effect gives the same output however a signal is cut into calls.

        latency_compensation=False keeps the raw delay (as
        --no-latency-compensation); channels gives Init another count than
        the array's rows (missing rows are silent); out_channels returns
        ids 0..N-1 instead of the ones the effect writes. Both take effect
        at the start of a stream.

        callback(channels, frames) is called from every Process call of
        the voice effects, with {channel id: float32 array} views of the
        buffers they hand over (channel 7, the voice aux channel), to read
        and write in place; without one the buffers are left as they are,
        as `qortech process` leaves them."""
        planar, mono = self._as_planar(audio)
        rows = planar.shape[0]
        count = rows if channels is None else int(channels)
        if count < rows:
            raise ValueError(f"channels={count} is fewer than the {rows} channels of the audio")
        if out_channels is not None and not 1 <= int(out_channels) <= CHANNEL_IDS:
            raise ValueError(f"out_channels must be 1 to {CHANNEL_IDS}, not {out_channels}")
        out_channels = None if out_channels is None else int(out_channels)
        sample_rate = int(sample_rate)
        self._callback = callback
        if reset:
            self.reset()
            self.init(count, sample_rate)
            stream = self._start(rows, count, sample_rate, latency_compensation, out_channels)
            out = self._whole(stream, planar)
        else:
            stream = self._stream
            if stream is None:
                if self._configured != (count, sample_rate):
                    self.init(count, sample_rate)
                stream = self._stream = self._start(rows, count, sample_rate, latency_compensation, out_channels)
            elif (stream.channels, stream.rate) != (count, sample_rate):
                raise ValueError(f"this stream runs {stream.channels} channels at {stream.rate} Hz, not {count} "
                                 f"at {sample_rate} Hz: pass reset=True (or call init) to start another")
            out = self._feed(stream, planar)
        self._last_shape = mono
        self._last_keep = stream.keep_ids
        self._check_finite(stream, out)
        return self._shape(out, mono)

    def _check_finite(self, stream, out):
        # The host refuses to write such a file; the binding says so and
        # hands the audio over.
        bad = ~np.isfinite(out)
        if bad.any():
            row = int(np.flatnonzero(bad.any(axis=1))[0])
            frame = int(np.flatnonzero(bad[row])[0])
            value = out[row, frame]
            text = "NaN" if np.isnan(value) else "+inf" if value > 0 else "-inf"
            warnings.warn(f"{self.name} wrote a non-finite sample ({text}) to output channel {row + 1} "
                          f"({CHANNEL_NAMES[stream.keep_ids[row]]}) at frame "
                          f"{stream.frames_out - out.shape[1] + frame}", QortechWarning, stacklevel=3)

    def flush(self):
        """Ends the stream of reset=False calls: returns its remaining frames
        (the effect's delay fed in silence, the last block padded), so that
        the pieces joined are as long as the input."""
        stream, self._stream = self._stream, None
        if stream is None:
            rows = len(self._last_keep) if self._last_keep else 0
            return np.zeros((0,) if self._last_shape else (rows, 0), dtype=np.float32)
        out = self._finish(stream)
        self._check_finite(stream, out)
        return self._shape(out, self._last_shape)


def _callback_trampoline(effect_ref):
    """The C callback: hands the node list to the effect's Python callback;
    an exception is kept and raised once Process returns."""
    def call(head, frames, _context):
        effect = effect_ref()
        if effect is None or effect._callback is None or not head:
            return
        try:
            channels, node, first = {}, head, ctypes.addressof(head.contents)
            while node:
                record = node.contents
                if record.buffer:
                    channels.setdefault(record.channelId, np.ctypeslib.as_array(record.buffer, shape=(frames,)))
                node = record.next
                if node and ctypes.addressof(node.contents) == first:  # a circular list
                    break
            effect._callback(channels, frames)
        except BaseException as error:  # noqa: B036 - raised again after Process
            effect._callback_error = error
    return call


def _shown(param, value):
    return quote(value) if param.enumerated else str(value)
