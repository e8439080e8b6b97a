#!/usr/bin/env bash
# Takes the screenshot of the filter's properties for the README (docs/obs_properties.png): obs
# with a fresh configuration (tests/obs/obs_config.sh) in a virtual X server, the source's
# Filters window opened through obs's own websocket server, and the screen grabbed with ffmpeg.
# Usage: xvfb-run -a -s "-screen 0 1280x800x24" tools/obs/properties_screenshot.sh \
#            build/tools/obs/qorkandorvale-obs.so build/QorKandorvale.so docs/obs_properties.png
set -euo pipefail
module=$(realpath "$1")
plugin=$(realpath "$2")
out=$(realpath -m "$3")
here=$(cd "$(dirname "$0")" && pwd)

source "$here/../../tests/obs/obs_config.sh"
# The source a picture with a subject cut out (alpha), the filter at "Scope" "Person".
ffmpeg -v error -y -f lavfi -i "testsrc2=s=320x180:d=1" -frames:v 1 \
  -vf "format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='if(lt(hypot((X-160)/0.8,Y-95),70),255,0)'" \
  "$work/subject.png"
python3 - "$config/basic/scenes/Smoke.json" "$work/subject.png" <<'PY'
import json, sys
path, picture = sys.argv[1], sys.argv[2]
collection = json.load(open(path))
for source in collection["sources"]:
    if source["name"] == "Colour":
        source["id"] = source["versioned_id"] = "image_source"
        source["settings"] = {"file": picture}
        source["filters"][0]["settings"] = {"Scope": 1, "Debris": 0.6, "Material": 9}
json.dump(collection, open(path, "w"))
PY

# obs's websocket server on the loopback only, without a password, for this run's folder only.
port=$((20000 + RANDOM % 20000))
cat >> "$config/global.ini" <<INI

[OBSWebSocket]
FirstLoad=false
ServerEnabled=true
ServerPort=$port
AlertsEnabled=false
AuthRequired=false
INI

cd "$work"
obs --multi --disable-missing-files-check --collection Smoke --profile Smoke > "$work/obs.out" 2>&1 &
obs_pid=$!
for _ in $(seq 1 60); do
  grep -qs "drew its first frame" "$work/obs.out" && break
  sleep 1
done
grep -qs "drew its first frame" "$work/obs.out" || { tail -n 40 "$work/obs.out" >&2; exit 1; }

# A websocket client in a few lines (obs-websocket 5: Hello, Identify, one request).
python3 - "$port" <<'PY'
import base64, json, os, socket, struct, sys
port = int(sys.argv[1])
s = socket.create_connection(("127.0.0.1", port), timeout=10)
key = base64.b64encode(os.urandom(16)).decode()
s.sendall(("GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: obswebsocket.json\r\n\r\n"
           % (port, key)).encode())
head = b""
while b"\r\n\r\n" not in head:
    head += s.recv(1)
if b" 101 " not in head.split(b"\r\n")[0]:
    sys.exit("no websocket: " + head.decode(errors="replace"))
def exact(n):
    data = b""
    while len(data) < n:
        chunk = s.recv(n - len(data))
        if not chunk:
            sys.exit("connection closed")
        data += chunk
    return data
def receive():
    b0, b1 = exact(2)
    n = b1 & 0x7F
    if n == 126: n = struct.unpack(">H", exact(2))[0]
    elif n == 127: n = struct.unpack(">Q", exact(8))[0]
    return json.loads(exact(n))
def send(message):
    data = json.dumps(message).encode()
    mask = os.urandom(4)
    n = len(data)
    header = bytes([0x81]) + (bytes([0x80 | n]) if n < 126 else bytes([0x80 | 126]) + struct.pack(">H", n))
    s.sendall(header + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))
receive()  # Hello
send({"op": 1, "d": {"rpcVersion": 1}})
receive()  # Identified
send({"op": 6, "d": {"requestType": "OpenInputFiltersDialog",
                     "requestId": "1", "requestData": {"inputName": "Colour"}}})
answer = receive()
if not answer["d"]["requestStatus"]["result"]:
    sys.exit("obs-websocket: " + json.dumps(answer))
PY
sleep 4
size=$(xdpyinfo 2>/dev/null | awk '/dimensions:/ {print $2}' || true)
ffmpeg -v error -y -f x11grab -video_size "${size:-1280x800}" -i "$DISPLAY" -frames:v 1 "$out"
echo "properties_screenshot: wrote $out"
