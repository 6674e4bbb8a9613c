"""python3 -m qortech64: response plots from the command line.

    python3 -m qortech64 plot "Qor Hard Limiter" --set "HL-Boost Gain=6" -o response.png
    python3 -m qortech64 compare in.wav out.wav -o compare.png
"""

import argparse
import sys
import warnings

from ._errors import FileError, InvalidValueError, QortechError, quote

EXAMPLES = """examples:
  python3 -m qortech64 plot "Qor Hard Limiter" --set "HL-Boost Gain=6" -o response.png
  python3 -m qortech64 plot "Qor Rondix Headphone" --set "RXHP-Rondix Mode=RXHP-Music" --signal noise
  python3 -m qortech64 plot "Qor Ambra" --channels 6 --rate 44100 -o ambra51.png
  python3 -m qortech64 compare song.wav processed.wav -o compare.png

Exit codes: 0 done, 2 bad command line (unknown effect, parameter or value),
3 unreadable or unwritable file, 4 the effect refused, 1 anything else.
The shared library comes from QORTECH64_LIBRARY, beside the package, or the
system's library path."""


def _size(text):
    try:
        width, height = (int(part) for part in text.lower().split("x"))
    except ValueError:
        raise argparse.ArgumentTypeError(f"expected WIDTHxHEIGHT in pixels, e.g. 1000x700, not {quote(text)}")
    if not (100 <= width <= 10000 and 100 <= height <= 10000):
        raise argparse.ArgumentTypeError("width and height must be 100 to 10000 pixels")
    return width, height


def _settings(assignments):
    settings = {}
    for assignment in assignments:
        name, equals, value = assignment.partition("=")
        if not equals:
            raise InvalidValueError(f"--set expects NAME=VALUE, got {quote(assignment)}")
        settings[name.strip(" \t")] = value.strip(" \t")
    return settings


def _parser():
    parser = argparse.ArgumentParser(prog="python3 -m qortech64",
                                     description="Pictures of what the qortech64 effects do.",
                                     epilog=EXAMPLES, formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", metavar="COMMAND", required=True)

    plot = commands.add_parser("plot", help="measure an effect and draw its magnitude and phase response",
                               epilog=EXAMPLES, formatter_class=argparse.RawDescriptionHelpFormatter)
    plot.add_argument("effect", metavar="EFFECT", help='display name, e.g. "Qor Hard Limiter"')
    plot.add_argument("--set", dest="sets", action="append", default=[], metavar="NAME=VALUE",
                      help="a number for numeric parameters, a value string for enumerated ones; repeatable")
    plot.add_argument("-o", "--output", default="response.png", metavar="FILE",
                      help="PNG file to write (default: response.png)")
    plot.add_argument("--rate", type=int, default=48000, metavar="HZ", help="sample rate (default: 48000)")
    plot.add_argument("--channels", type=int, default=2, choices=range(1, 8), metavar="N",
                      help="input channels, each measured in turn (L R C LFE Ls Rs Bs; default: 2)")
    plot.add_argument("--signal", choices=("sweep", "noise"), default="sweep",
                      help="measuring signal: exponential swept sine or white noise (default: sweep)")
    plot.add_argument("--level", type=float, default=-20.0, metavar="DBFS",
                      help="level of the measuring signal (default: -20)")
    plot.add_argument("--seconds", type=float, default=None, help="length of the measuring signal")
    plot.add_argument("--no-phase", action="store_true", help="draw the magnitude alone")
    plot.add_argument("--size", type=_size, default=(1000, 700), metavar="WxH",
                      help="picture size in pixels (default: 1000x700)")

    compare = commands.add_parser("compare", help="draw the spectra and levels of two audio files",
                                  epilog=EXAMPLES, formatter_class=argparse.RawDescriptionHelpFormatter)
    compare.add_argument("before", metavar="IN", help="the audio before (any file soundfile reads)")
    compare.add_argument("after", metavar="OUT", help="the audio after")
    compare.add_argument("-o", "--output", default="compare.png", metavar="FILE",
                         help="PNG file to write (default: compare.png)")
    compare.add_argument("--size", type=_size, default=(1000, 700), metavar="WxH",
                         help="picture size in pixels (default: 1000x700)")
    return parser


def _read(path):
    import soundfile

    try:
        data, rate = soundfile.read(path, dtype="float32", always_2d=True)
    except (RuntimeError, OSError) as error:
        raise FileError(f"cannot read {quote(path)}: {error}") from None
    return data.T, rate


def _run(args):
    from . import plot

    if args.command == "plot":
        settings = _settings(args.sets)
        figure = plot.response(args.effect, args.rate, settings=settings, channels=args.channels,
                               method=args.signal, seconds=args.seconds, level_db=args.level,
                               phase=not args.no_phase, size=args.size)
    else:
        before, rate = _read(args.before)
        after, rate_after = _read(args.after)
        if rate_after != rate:
            raise QortechError(f"{quote(args.before)} is at {rate} Hz but {quote(args.after)} at {rate_after} Hz")
        figure = plot.compare(before, after, rate, title=f"{args.before} and {args.after}",
                              labels=("in", "out"), size=args.size)
    try:
        figure.savefig(args.output, dpi=plot.DPI, format="png")
    except OSError as error:
        raise FileError(f"cannot write {quote(args.output)}: {error.strerror or error}") from None
    width, height = args.size
    print(f"wrote {args.output} ({width} x {height} pixels)")


def main(argv=None):
    args = _parser().parse_args(argv)

    def show(message, *_):
        print(f"qortech64: {message}", file=sys.stderr)

    warnings.showwarning = show
    try:
        _run(args)
    except QortechError as error:
        print(f"qortech64: error: {error}", file=sys.stderr)
        return error.exit_code
    except KeyboardInterrupt:
        print("qortech64: interrupted", file=sys.stderr)
        return 130
    return 0


if __name__ == "__main__":
    sys.exit(main())
