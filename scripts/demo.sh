#!/usr/bin/env bash
# Installs what is missing, builds the plug-in and the renderer, and renders the demo through
# the plug-in into out/: a short clip of the beat streak with its contact sheet, and one still
# per look gathered into out/looks.png.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$jobs" --target QorKandorvale fxrender

render=build/tools/fxrender/fxrender
mkdir -p out/looks
rm -f out/looks/*.png

echo "== The beat streak: 4 s at 120 bpm, the streak jumps on every beat"
"$render" -y -o out/demo.mp4 --size 640x360 --fps 24 --seconds 4 --bpm 120 \
  --set Pulse=1 --contact-sheet out/demo_sheet.png

# One still per look, each after two seconds of the walking figure so that the fields have
# history. The order is the order of out/looks.png, left to right, top to bottom. The demo's
# plate is half transparent (so the Person scope can tell the figure from it): every picture
# is flattened over black, as the clip and its contact sheet are and as a host shows it.
look() {
  local n=$1 name=$2
  shift 2
  echo "== Look $n: $name"
  "$render" -y -q -o "out/looks/$n.png" --size 480x270 --fps 24 --seconds 2 --bpm 120 --background black "$@"
}
look 1 "streak pulsing with the beat" --set Pulse=1
look 2 "Sepia Poster" --set "Mode=Sepia Poster" --set Levels=4
look 3 "motion reveal on the moving figure" --set Scope=Person --set Motion_Mode=Motion
look 4 "Studio 3D" --set Scope=Person --set Studio_3D=1
look 5 "Volume 3D" --set Scope=Person --set Volume_3D=1 --set Desat=0.3
look 6 "render scale 50%" --set Render_Scale=50% --set Amount=1
look 7 "Auto debris (Light) breaking off the walking figure" --set Scope=Person --set Material=Auto
look 8 "Sparks flying off the jump" --set Scope=Person --set Material=Sparks --set Debris=1 --seconds 3.3
look 9 "Leaf Paper fluttering off the jump" --set Scope=Person --set "Material=Leaf Paper" --set Debris=1 --seconds 3.4

ffmpeg -y -v error -start_number 1 -i out/looks/%d.png -vf tile=3x3:padding=4:color=black \
  -frames:v 1 out/looks.png

echo
echo "Rendered through build/QorKandorvale.so:"
echo "  out/demo.mp4         the beat streak clip"
echo "  out/demo_sheet.png   nine frames of it"
echo "  out/looks.png        the looks: streak, Sepia Poster, motion reveal, Studio 3D, Volume 3D, 50% render scale,"
echo "                       and debris: Auto (Light), Sparks, Leaf Paper"
echo "(the README shows copies of out/looks.png and out/demo_sheet.png in docs/)"
