"""kestrow-screenshots DIR writes one PNG per window, each a real picture of the window's size."""
import os
import struct
import subprocess
import sys
import tempfile

EXPECTED = {
    # file: the least width and height its window has
    "main-window.png": (165, 400),
    "main-window-paused.png": (165, 400),
    "information-window.png": (500, 250),
    "send-message.png": (280, 130),
    "actions-menu.png": (60, 100),
    "tray-menu.png": (40, 30),
    "user-menu.png": (60, 50),
}


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n":
        raise AssertionError(f"{path} is not a PNG")
    return struct.unpack(">II", head[16:24])


def main():
    tool = sys.argv[1]
    with tempfile.TemporaryDirectory() as out:
        target = os.path.join(out, "shots")
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
        run = subprocess.run([tool, target], env=env, capture_output=True, text=True, timeout=100)
        if run.returncode != 0:
            print(run.stdout, run.stderr)
            return 1
        failures = []
        for name, (width, height) in EXPECTED.items():
            path = os.path.join(target, name)
            if not os.path.exists(path):
                failures.append(f"{name} missing")
                continue
            w, h = png_size(path)
            if w < width or h < height:
                failures.append(f"{name} is {w}x{h}, smaller than {width}x{height}")
        # No leftovers of the tool's own beside the pictures.
        extra = set(os.listdir(target)) - set(EXPECTED)
        if extra:
            failures.append(f"unexpected files: {sorted(extra)}")
        for f in failures:
            print(f)
        return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
