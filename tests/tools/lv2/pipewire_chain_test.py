#!/usr/bin/env python3
"""The bundle system-wide, for real: a private, headless PipeWire daemon (a
dummy driver and a null audio sink) loads the README's filter-chain example,
"Qor Rondix Headphone" from the built qortech64.lv2, with WirePlumber under
dbus-run-session linking the nodes. pw-cat plays a test file into the
chain's sink, pw-record records the null sink, and the recording equals
`qortech process` on the same file with the example's settings once aligned
(within float rounding). Everything started here is stopped here; exit 77
(skipped) when a program or module is missing.

usage: pipewire_chain_test.py --bundle DIR --qortech PATH --example CONF --work DIR [--preload LIBS]
(--preload: the sanitizer run-times a sanitized plugin needs in the daemon)
"""
import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import time

SKIP = 77
PROGRAMS = ["pipewire", "wireplumber", "dbus-run-session", "pw-cat", "pw-record", "pw-dump"]
# The example's control block, as the qortech tool sets it.
EXAMPLE_CONTROLS = {'"rxhp_rondix_mode"   = 2': "RXHP-Rondix Mode=RXHP-Music",
                    '"rxhp_crestal_level" = 20': "RXHP-Crestal Level=20"}
SINK = "qortest-sink"
CHAIN_SINK = "effect_input.qor_rondix_headphone"
CHAIN_OUT = "effect_output.qor_rondix_headphone"
RATE = 48000
QUANTUM = 2048

DAEMON_CONF = """
context.properties = {
    core.daemon = true
    core.name   = pipewire-0
    default.clock.rate        = 48000
    default.clock.quantum     = 2048
    default.clock.min-quantum = 2048
    default.clock.max-quantum = 2048
}
context.spa-libs = {
    audio.convert.* = audioconvert/libspa-audioconvert
    support.*       = support/libspa-support
}
context.modules = [
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-spa-node-factory }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-access args = { } }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-link-factory }
]
context.objects = [
    { factory = metadata args = { metadata.name = default } }
    { factory = spa-node-factory
        args = {
            factory.name    = support.node.driver
            node.name       = Dummy-Driver
            node.group      = pipewire.dummy
            priority.driver = 20000
        }
    }
    { factory = adapter
        args = {
            factory.name     = support.null-audio-sink
            node.name        = "%s"
            node.description = "qortech64 test sink"
            media.class      = "Audio/Sink"
            audio.position   = [ FL FR ]
            audio.format     = F32
            audio.rate       = 48000
            priority.session = 5000
            priority.driver  = 5000
        }
    }
]
""" % SINK


def skip(why):
    print("SKIP: " + why)
    sys.exit(SKIP)


class Session:
    """The daemons and clients of one run, each stopped by its own id."""

    def __init__(self, work, env):
        self.work, self.env, self.procs = work, env, []

    def start(self, name, argv, env=None):
        log = open(os.path.join(self.work, name + ".log"), "wb")
        # A session (and process group) of its own: dbus-run-session's
        # dbus-daemon and wireplumber are stopped with it.
        p = subprocess.Popen(argv, env=env or self.env, stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                             start_new_session=True)
        self.procs.append((name, p))
        return p

    def stop(self, p, sig=signal.SIGTERM, timeout=5.0):
        if p.poll() is None:
            try:
                os.killpg(p.pid, sig)
            except ProcessLookupError:
                pass
            try:
                p.wait(timeout)
            except subprocess.TimeoutExpired:
                os.killpg(p.pid, signal.SIGKILL)
                p.wait()

    def stop_all(self):
        for _, p in reversed(self.procs):
            self.stop(p)

    def log(self, name):
        with open(os.path.join(self.work, name + ".log"), "rb") as f:
            return f.read().decode(errors="replace")


def dump(env):
    out = subprocess.run(["pw-dump"], env=env, capture_output=True, timeout=10, stdin=subprocess.DEVNULL).stdout
    try:
        return json.loads(out or b"[]")
    except json.JSONDecodeError:
        return []


def nodes_and_links(env):
    objects = dump(env)
    nodes = {o["id"]: o["info"]["props"].get("node.name") for o in objects
             if o.get("type", "").endswith("Node") and o.get("info")}
    links = [(nodes.get(o["info"]["output-node-id"]), nodes.get(o["info"]["input-node-id"])) for o in objects
             if o.get("type", "").endswith("Link") and o.get("info")]
    return nodes, links


def wait_for(what, test, timeout=15.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if test():
            return True
        time.sleep(0.05)
    raise RuntimeError("timed out waiting for " + what)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--bundle", required=True)
    ap.add_argument("--qortech", required=True)
    ap.add_argument("--example", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--preload", default="")
    args = ap.parse_args()

    missing = [p for p in PROGRAMS if not shutil.which(p)]
    if missing:
        skip("not installed: " + ", ".join(missing) + " (Debian: pipewire pipewire-bin wireplumber dbus)")
    try:
        import numpy as np
        import soundfile as sf
    except ImportError:
        skip("python3-numpy and python3-soundfile are needed")
    if not os.path.exists("/usr/lib/x86_64-linux-gnu/pipewire-0.3/libpipewire-module-filter-chain.so") and \
            not any(os.path.exists(os.path.join(d, "libpipewire-module-filter-chain.so"))
                    for d in ("/usr/lib/pipewire-0.3", "/usr/lib64/pipewire-0.3")):
        skip("libpipewire-module-filter-chain is not installed")

    example = open(args.example).read()
    for line in EXAMPLE_CONTROLS:
        if line not in example:
            raise RuntimeError("the example no longer sets " + line + "; update this test")

    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    run = os.path.join(work, "run")
    conf = os.path.join(work, "config", "pipewire")
    os.makedirs(run, mode=0o700)
    os.makedirs(os.path.join(conf, "qortest.conf.d"))
    os.makedirs(os.path.join(work, "state"))
    with open(os.path.join(conf, "qortest.conf"), "w") as f:
        f.write(DAEMON_CONF)
    shutil.copy(args.example, os.path.join(conf, "qortest.conf.d"))

    env = dict(os.environ)
    for k in ("DBUS_SESSION_BUS_ADDRESS", "PIPEWIRE_REMOTE", "PULSE_SERVER", "DISPLAY", "WAYLAND_DISPLAY"):
        env.pop(k, None)
    env.update(XDG_RUNTIME_DIR=run, PIPEWIRE_RUNTIME_DIR=run, XDG_CONFIG_HOME=os.path.join(work, "config"),
               XDG_STATE_HOME=os.path.join(work, "state"), XDG_DATA_HOME=os.path.join(work, "data"), HOME=work,
               LV2_PATH=os.path.dirname(os.path.abspath(args.bundle)), PIPEWIRE_LOG_SYSTEMD="false",
               WIREPLUMBER_DEBUG="1")

    # A second of silence (the recorder joins during it), programme, and
    # silence again: the chain drops what it holds when the player leaves.
    t = np.arange(int(1.5 * RATE)) / RATE
    left = 0.3 * np.sin(2 * np.pi * 220 * t) + 0.1 * np.sin(2 * np.pi * 3100 * t) * (np.sin(2 * np.pi * 1.5 * t) > 0)
    right = 0.25 * np.sin(2 * np.pi * 330 * t + 1) + 0.15 * np.sin(2 * np.pi * 57 * t)
    x = np.concatenate([np.zeros((RATE, 2)), np.stack([left, right], axis=1),
                        np.zeros((RATE // 2, 2))]).astype(np.float32)
    compared = len(x) - RATE // 4
    inp = os.path.join(work, "in.wav")
    sf.write(inp, x, RATE, subtype="FLOAT")

    def reference(preroll):
        """qortech process on the file after `preroll` frames of silence."""
        path = os.path.join(work, "pre.wav")
        sf.write(path, np.concatenate([np.zeros((preroll, 2), np.float32), x]), RATE, subtype="FLOAT")
        out = os.path.join(work, "ref.wav")
        cmd = [args.qortech, "process", "Qor Rondix Headphone", path, out, "-q"]
        for setting in EXAMPLE_CONTROLS.values():
            cmd += ["--set", setting]
        subprocess.run(cmd, check=True)
        return sf.read(out, dtype="float32")[0][preroll:]

    s = Session(work, env)
    try:
        daemon_env = dict(env)
        if args.preload:
            daemon_env.update(LD_PRELOAD=args.preload, ASAN_OPTIONS="detect_leaks=0")
        s.start("pipewire", ["pipewire", "-c", "qortest.conf"], daemon_env)
        wait_for("the daemon and the chain", lambda: {SINK, CHAIN_SINK, CHAIN_OUT} <= set(nodes_and_links(env)[0].values()))
        s.start("wireplumber", ["dbus-run-session", "--", "wireplumber"])
        wait_for("WirePlumber to link the chain to the sink", lambda: (CHAIN_OUT, SINK) in nodes_and_links(env)[1])

        # The chain runs only once something plays into it: it starts fresh
        # with the file, and the recorder joins during the leading silence.
        rec_path = os.path.join(work, "rec.wav")
        play = s.start("pw-cat", ["pw-cat", "--playback", "--target", CHAIN_SINK, inp])
        rec = s.start("pw-record", ["pw-record", "--target", SINK, "-P", "{ stream.capture.sink = true }",
                                     "--rate", str(RATE), "--channels", "2", "--format", "f32", rec_path])
        wait_for("the recorder on the sink's monitor", lambda: any(a == SINK for a, _ in nodes_and_links(env)[1]))
        try:
            play.wait(timeout=30)
        except subprocess.TimeoutExpired:
            raise RuntimeError("pw-cat did not finish:\n" + s.log("pw-cat"))
        if play.returncode != 0:
            raise RuntimeError("pw-cat failed:\n" + s.log("pw-cat"))
        time.sleep(0.3)  # the chain's last quanta reach the recorder
        s.stop(rec, signal.SIGINT)
    finally:
        s.stop_all()
    for name, p in s.procs:
        if p.poll() is None:
            raise RuntimeError(name + " is still running")

    got, rate = sf.read(rec_path, dtype="float32")
    if rate != RATE or got.ndim != 2 or got.shape[1] != 2:
        raise RuntimeError("unexpected recording: %s Hz, shape %s" % (rate, got.shape))
    # Align on the first frame the chain produced from the programme. The
    # chain may have run a few quanta on silence before the file's first
    # frame (the decoder's analysis periods run on through silence): the
    # reference gets the same number of silent quanta in front.
    thresh = 1e-4
    nz = np.any(np.abs(got) > thresh, axis=1)
    if not nz.any():
        raise RuntimeError("the recording is silent:\n" + s.log("pipewire")[-2000:] + s.log("wireplumber")[-2000:])
    best = None
    for preroll in range(0, 9 * QUANTUM, QUANTUM):
        ref = reference(preroll)
        r0 = int(np.argmax(np.any(np.abs(ref) > thresh, axis=1)))
        shift = int(np.argmax(nz)) - r0
        n = min(compared, len(got) - shift)
        if shift < 0 or n < compared:
            raise RuntimeError("the recording holds %d of %d frames after alignment (shift %d)" % (n, compared, shift))
        diff = float(np.max(np.abs(got[shift:shift + n] - ref[:n])))
        peak = float(np.max(np.abs(ref)))
        if best is None or diff < best[0]:
            best = (diff, preroll, shift, n, peak)
        if diff <= 1e-6 * max(1.0, peak):
            break
    diff, preroll, shift, n, peak = best
    print("recorded %d frames; %d silent frames ran before the file; aligned by %d, compared %d frames: "
          "max |difference| %.3g (peak %.3f)" % (len(got), preroll, shift, n, diff, peak))
    if not diff <= 1e-6 * max(1.0, peak):
        raise RuntimeError("the recording differs from qortech process by %g" % diff)
    return 0


if __name__ == "__main__":
    sys.exit(main())
