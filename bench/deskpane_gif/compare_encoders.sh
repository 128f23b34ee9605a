#!/bin/sh
# Opt-in comparison of the drawing engine's GIF encoder (gifenc) with
# ImageMagick's convert and gifsicle on 30 frames of 640 x 480, timed with
# hyperfine. Prints per encoder: bytes, PSNR of frames 1, 15 and 30 against
# their sources, ms per frame, and a ratio line of gifenc at quality 10
# against ImageMagick (goal: not slower, ratio at most 1).
#   bench/deskpane_gif/compare_encoders.sh [path/to/gifenc]
set -eu
GIFENC=${1:-build/bin/gifenc}
[ -x "$GIFENC" ] || { echo "no gifenc at $GIFENC (build the gifenc target)" >&2; exit 2; }
GIFENC=$(cd "$(dirname "$GIFENC")" && pwd)/$(basename "$GIFENC")
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"

# A fractal scene panned across 30 frames.
convert -seed 7 -size 640x480 plasma:fractal base.png
i=0
while [ $i -lt 30 ]; do
  n=$(printf '%03d' $i)
  convert base.png -roll +$((i * 12))+$((i * 4)) "frame$n.png"
  convert "frame$n.png" "frame$n.gif"  # gifsicle's inputs (untimed)
  i=$((i + 1))
done

run() {  # name command...
  name=$1
  shift
  hyperfine --warmup 1 --runs 3 --export-json "$name.json" "$*" > /dev/null
}
run gifenc_q1 "$GIFENC -d 200 -q 1 -o gifenc_q1.gif frame*.png"
run gifenc_q10 "$GIFENC -d 200 -q 10 -o gifenc_q10.gif frame*.png"
run gifenc_q30 "$GIFENC -d 200 -q 30 -o gifenc_q30.gif frame*.png"
run convert "convert -delay 20 -loop 0 frame*.png convert.gif"
run gifsicle "gifsicle -d 20 -l frame*.gif -o gifsicle.gif"

mean() { python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][0]["mean"])' "$1.json"; }
psnr() {  # gif: the mean PSNR of frames 1, 15, 30
  total=0
  for f in 0 14 29; do
    n=$(printf '%03d' $f)
    p=$(compare -metric PSNR "frame$n.png" "$1[$f]" null: 2>&1 || true)
    total=$(python3 -c "import sys; print(float(sys.argv[1]) + float(sys.argv[2].split()[0]))" "$total" "$p")
  done
  python3 -c "import sys; print('%.1f' % (float(sys.argv[1]) / 3))" "$total"
}
printf '%-12s %10s %8s %12s\n' encoder bytes PSNR ms/frame
for name in gifenc_q1 gifenc_q10 gifenc_q30 convert gifsicle; do
  printf '%-12s %10s %8s %12.1f\n' "$name" "$(stat -c %s "$name.gif")" "$(psnr "$name.gif")" \
    "$(python3 -c "import sys; print(float(sys.argv[1]) * 1000 / 30)" "$(mean "$name")")"
done
python3 -c "import sys; print('ratio %-40s %.2f (engine / peer time; below 1 is faster)' % ('gifenc -q 10 vs convert', float(sys.argv[1]) / float(sys.argv[2])))" \
  "$(mean gifenc_q10)" "$(mean convert)"
