#!/bin/sh
# The exporter's files (OUT.glb, OUT.gltf with its .bin and images, OUT.obj
# with its .mtl) and render's picture follow the rule of every output: never
# over a file the command reads without --force (the object, the images,
# the .vcl and .morla beside it); a regular file (or none) replaced whole by a
# rename; links written through, keeping the link and the target's mode;
# FIFOs written into, never replaced; "-" is standard output, and standard
# output that cannot take the bytes is a failure.
# usage: export_outputs_check.sh VEDIZAVO EXAMPLES_DIR
set -u
tool=$1
examples=$2
case $tool in /*) ;; *) tool=$(pwd)/$tool ;; esac
. "$(dirname "$0")/check_common.sh"
is_glb() { head -c 4 "$1" | grep -q glTF; }
is_png() { head -c 8 "$1" | od -An -c | grep -q "P   N   G"; }
no_temporaries() {
  find "$work" -name '*.tmp-*' -o -name '.*.??????' | grep -q . && fail "temporary file left behind: $(find "$work" -name '*tmp*')"
  return 0
}

# An object with two images beside it, as the import writes it.
mkdir "$work/m" "$work/o"
cp "$examples/crate.lwo" "$examples/crate.morla" "$examples/wood.tga" "$examples/metal.tga" "$work/m/"
"$tool" import "$work/m/crate.morla" -o "$work/m/c.lwo" -q >/dev/null 2>&1 || fail "import of the example"
obj=$work/m/c.lwo
cp "$obj" "$work/keep.lwo"
cp "$work/m/wood.tga" "$work/wood.keep"
# Does this build draw? Without EGL, render's cases are left out.
renders=no
"$tool" render "$obj" -o "$work/probe.png" -q 2>/dev/null && renders=yes

# -- OUT over an input: refused with exit 2 (links and other spellings
# count), written with --force.
ln -s c.lwo "$work/m/alias.glb"
for out in "$obj" "$work/m/../m/c.lwo" "$work/m/alias.glb"; do
  expect 2 "use --force" convert "$obj" "$out" --to glb
  expect 2 "use --force" convert "$obj" "$out" --to gltf
  expect 2 "use --force" convert "$obj" "$out" --to obj
  [ $renders = yes ] && expect 2 "use --force" render "$obj" -o "$out"
done
# The files beside the object that steps read, and the images it uses.
expect 2 "crate.morla beside it; use --force" convert "$work/m/crate.lwo" "$work/m/crate.morla" --to glb
expect 2 "wood.tga.*use --force" convert "$obj" "$work/m/wood.tga" --to glb
[ $renders = yes ] && expect 2 "the image .*wood.tga.*use --force" render "$obj" -o "$work/m/wood.tga"
unchanged "$obj" "$work/keep.lwo"
unchanged "$work/m/wood.tga" "$work/wood.keep"
test -L "$work/m/alias.glb" || fail "the link to the input went"
cp "$obj" "$work/f.lwo"
"$tool" convert "$work/f.lwo" "$work/f.lwo" --to glb --force -q 2>/dev/null || fail "convert --force over the input"
is_glb "$work/f.lwo" || fail "convert --force did not write the glTF"
if [ $renders = yes ]; then
  cp "$obj" "$work/r.lwo"
  "$tool" render "$work/r.lwo" -o "$work/r.lwo" --force -q 2>/dev/null || fail "render --force over the input"
  is_png "$work/r.lwo" || fail "render --force did not write the picture"
fi

# -- A side file that is an input by another name: refused, and nothing of
# the set written. (A side file named like an input beside OUT gets another
# name; a link or a second name of the file is caught by the file itself.)
ln -s ../m/wood.tga "$work/o/x.wood.png"
expect 2 "x.wood.png is the same file as .*wood.tga.*use --force" convert "$obj" "$work/o/x.gltf"
unchanged "$work/m/wood.tga" "$work/wood.keep"
test -e "$work/o/x.gltf" -o -e "$work/o/x.bin" && fail "a refused export wrote some of its files"
rm "$work/o/x.wood.png"
ln "$work/m/wood.tga" "$work/o/x.wood.png"
expect 2 "x.wood.png is the same file as .*wood.tga" convert "$obj" "$work/o/x.gltf"
unchanged "$work/m/wood.tga" "$work/wood.keep"
rm "$work/o/x.wood.png"
ln -s ../m/crate.morla "$work/o/d.mtl"
expect 2 "d.mtl is the same file as .*crate.morla" convert "$work/m/crate.lwo" "$work/o/d.obj"
unchanged "$work/m/crate.morla" "$examples/crate.morla"
rm "$work/o/d.mtl"
# The image's own name beside OUT: the side file takes another.
"$tool" convert "$obj" "$work/m/wood.gltf" -q 2>/dev/null || fail "export beside its images"
unchanged "$work/m/wood.tga" "$work/wood.keep"
"$tool" convert "$obj" "$work/o/x.gltf" -q 2>/dev/null || fail "export to .gltf"
for f in x.gltf x.bin x.wood.png x.metal.png; do test -s "$work/o/$f" || fail "$f was not written"; done
no_temporaries

# -- A link to a regular file: the target written, the link and the
# target's mode kept; the same for a side file.
for kind in glb png; do
  [ $kind = png ] && [ $renders = no ] && continue
  echo old >"$work/o/real.$kind"
  chmod 640 "$work/o/real.$kind"
  ln -s real.$kind "$work/o/link.$kind"
  if [ $kind = glb ]; then
    "$tool" convert "$obj" "$work/o/link.glb" -q || fail "convert through a link"
    is_glb "$work/o/real.glb" || fail "the link's target got no glTF"
  else
    "$tool" render "$obj" -o "$work/o/link.png" -q || fail "render through a link"
    is_png "$work/o/real.png" || fail "the link's target got no picture"
  fi
  test -L "$work/o/link.$kind" || fail "the link link.$kind was replaced"
  [ "$(stat -c %a "$work/o/real.$kind")" = 640 ] || fail "real.$kind's mode changed: $(stat -c %a "$work/o/real.$kind")"
done
echo old >"$work/o/bin.real"
chmod 604 "$work/o/bin.real"
ln -s bin.real "$work/o/y.bin"
"$tool" convert "$obj" "$work/o/y.gltf" -q 2>/dev/null || fail "export with a link as its .bin"
test -L "$work/o/y.bin" || fail "the .bin's link was replaced"
[ "$(stat -c %a "$work/o/bin.real")" = 604 ] || fail "the .bin's target lost its mode"
[ "$(wc -c <"$work/o/bin.real")" -gt 4 ] || fail "the .bin's target was not written"
grep -q '"uri":"y.bin"' "$work/o/y.gltf" || fail "y.gltf does not name y.bin"

# -- FIFOs (as a device would be): written into, never replaced; a link to
# one likewise. Side files beside a FIFO are files as usual.
if mkfifo "$work/o/fifo" 2>/dev/null; then
  ln -s fifo "$work/o/fifo.glb"
  ln -s fifo "$work/o/fifo.png"
  for out in "$work/o/fifo" "$work/o/fifo.glb" "$work/o/fifo.png"; do
    cat "$work/o/fifo" >"$work/got" &
    reader=$!
    case $out in
      *.png) [ $renders = yes ] || { echo >"$work/o/fifo"; wait $reader; continue; }
             "$tool" render "$obj" -o "$out" -q || fail "render into $out"; wait $reader
             is_png "$work/got" || fail "no picture came through $out" ;;
      *) "$tool" convert "$obj" "$out" --to glb -q || fail "convert into $out"; wait $reader
         is_glb "$work/got" || fail "no glTF came through $out" ;;
    esac
    test -p "$work/o/fifo" || fail "the FIFO was replaced writing $out"
  done
  test -L "$work/o/fifo.glb" -a -L "$work/o/fifo.png" || fail "a link to the FIFO went"
  cat "$work/o/fifo" >"$work/got" &
  reader=$!
  "$tool" convert "$obj" "$work/o/fifo" --to gltf -q 2>/dev/null || fail "convert .gltf into a FIFO"
  wait $reader
  grep -q '"uri":"fifo.bin"' "$work/got" || fail "the .gltf through the FIFO names no fifo.bin"
  test -s "$work/o/fifo.bin" || fail "the .bin beside the FIFO was not written"
fi
no_temporaries

# -- A folder that cannot be written: a clear error before the work.
expect 1 "folder .*no_dir cannot be used" convert "$obj" "$work/no_dir/a.glb"
echo x >"$work/plain"
expect 1 "is not a folder" convert "$obj" "$work/plain/a.gltf"
[ $renders = yes ] && expect 1 "folder .*no_dir cannot be used" render "$obj" -o "$work/no_dir/a.png"
mkdir "$work/locked"
chmod 555 "$work/locked"
# Root writes anywhere: the case runs as another user where one can be had.
as_user=
if [ "$(id -u)" = 0 ]; then
  command -v setpriv >/dev/null && as_user="setpriv --reuid=65534 --regid=65534 --clear-groups"
  chmod 755 "$work"
  chmod 644 "$obj"
fi
if [ "$(id -u)" != 0 ] || [ -n "$as_user" ]; then
  $as_user "$tool" convert "$obj" "$work/locked/a.gltf" >"$work/out" 2>"$work/err"
  [ $? -eq 1 ] || fail "an unwritable folder: not exit 1 ($(cat "$work/err"))"
  grep -q "folder .*locked cannot be written" "$work/err" || fail "an unwritable folder: $(cat "$work/err")"
  if [ $renders = yes ]; then
    $as_user "$tool" render "$obj" -o "$work/locked/a.png" >"$work/out" 2>"$work/err"
    grep -q "folder .*locked cannot be written" "$work/err" || fail "render into an unwritable folder: $(cat "$work/err")"
  fi
fi
test -z "$(ls -A "$work/locked")" || fail "something was written into the locked folder"

# -- "-" is standard output.
(cd "$work" && "$tool" convert "$obj" - --to glb -q >"$work/s.glb") || fail "convert - --to glb"
is_glb "$work/s.glb" || fail "convert - wrote no glTF"
expect 2 "only --to glb" convert "$obj" - --to gltf
if [ $renders = yes ]; then
  (cd "$work" && "$tool" render "$obj" -o - -q >"$work/s.png") || fail "render -o -"
  is_png "$work/s.png" || fail "render -o - wrote no PNG"
fi
test -e "$work/-" && fail "a file named - was made"

# -- Standard output that cannot take the bytes is a failure.
if [ -w /dev/full ]; then
  "$tool" convert "$obj" - --to glb -q >/dev/full 2>"$work/err"
  [ $? -eq 1 ] || fail "convert - > /dev/full: not exit 1"
  grep -q "write error" "$work/err" || fail "convert - > /dev/full: no message: $(cat "$work/err")"
  if [ $renders = yes ]; then
    "$tool" render "$obj" -o - -q >/dev/full 2>"$work/err"
    [ $? -eq 1 ] || fail "render -o - > /dev/full: not exit 1"
    grep -q "write error" "$work/err" || fail "render -o - > /dev/full: no message: $(cat "$work/err")"
  fi
fi
no_temporaries
echo "export output checks passed"
