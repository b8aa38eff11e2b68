# The folders the examples of the README and the manual pages run in (sourced by
# run_doc_examples.py): setup_NAME prepares the current, empty folder for the examples marked
# "example: NAME". POLDERIX_SOURCE is the source tree; the programs are on PATH.

# Writes its standard input to FILE with CR LF line ends.
crlf() { sed 's/$/\r/' >"$1"; }

# The walk-through's definition, in mydefs/, as its author saved it.
setup_walkthrough() {
  mkdir mydefs
  crlf mydefs/example.vesk.xml <<'XML'
<?xml version="1.0"?>
<Vesk>
  <Info>
    <FileType>Example format</FileType>
    <Ext>EXF</Ext>
    <Mime>application/x-example</Mime>
  </Info>
  <FrontBlock>
    <Pattern>
      <Bytes>455846</Bytes>
      <Pos>0</Pos>
    </Pattern>
  </FrontBlock>
  <GlobalStrings>
    <String>EXAMPLE</String>
  </GlobalStrings>
</Vesk>
XML
}

# The walk-through done: its package and sample here, a damaged copy of the package beside it.
setup_packed() {
  setup_walkthrough
  mv mydefs/example.vesk.xml . && rmdir mydefs
  polderix </dev/null >/dev/null
  printf 'EXF data: an example file\n' >sample.exf
  { cat veskdefs.vsk; printf 'x'; } >damaged.vsk
}

# Files to identify: a PNG image, one cut short after 12 bytes, a text; the bundled PNG
# definition, and images.vsk packed from it.
setup_identify() {
  cp "$POLDERIX_SOURCE/defs/samples/png/pixel.png" photo.png
  head -c 12 photo.png >broken.png
  printf 'Notes of the day.\n' >notes.txt
  cp "$POLDERIX_SOURCE/defs/png.vesk.xml" .
  mkdir images
  cp "$POLDERIX_SOURCE/defs/png.vesk.xml" images/
  (cd images && polderix </dev/null >/dev/null)
  mv images/veskdefs.vsk images.vsk
  rm -r images
}

# A definition written with the slips the lint finds and --fix corrects.
setup_lint() {
  mkdir jpeg
  crlf jpeg/jpeg.vesk.xml <<'XML'
<?xml version="1.0"?>
<Vesk>
  <Info><FileType>JPEG image</FileType><Ext>JPG</Ext></Info>
  <FrontBlock>
    <Pattern><Bytes>FF D8 FF</Bytes><Pos>0</Pos></Pattern>
    <Pattern><Bytes>4A46494600</Bytes><Pos>0x6</Pos></Pattern>
  </FrontBlock>
</Vesk>
XML
}

# A definitions folder with samples: alpha passes, zeta outranks eps on eps's sample, alpha
# claims a file of unknown-samples, omega has no samples.
setup_proof() {
  mkdir -p defs/samples/alpha defs/samples/eps defs/samples/zeta defs/unknown-samples
  local name type pattern
  while read -r name type pattern; do
    crlf "defs/$name.vesk.xml" <<XML
<Vesk><Info><FileType>$type</FileType></Info><FrontBlock>$pattern</FrontBlock></Vesk>
XML
  done <<'LIST'
alpha Alpha <Pattern><Bytes>414C5048</Bytes><Pos>0</Pos></Pattern>
eps Epsilon <Pattern><Bytes>4550</Bytes><Pos>0</Pos></Pattern>
zeta Zeta <Pattern><Bytes>455053</Bytes><Pos>0</Pos></Pattern><Pattern><Bytes>5A</Bytes><Pos>4</Pos></Pattern>
omega Omega <Pattern><Bytes>4F4D4547</Bytes><Pos>0</Pos></Pattern>
LIST
  printf 'ALPHA one\n' >defs/samples/alpha/a.bin
  printf 'ALPHA two\n' >defs/samples/alpha/b.bin
  printf 'EPS-Z eps\n' >defs/samples/eps/e.bin
  printf 'EPS_Z zeta\n' >defs/samples/zeta/z.bin
  printf 'ALPHA stray\n' >defs/unknown-samples/stray.bin
}

# Twelve samples of one made-up type: "EXIMAGE1" at 0 and "v2.0" at 12 in all of them, bytes
# that vary around them, and two zero bytes at 40 amid varying ones: chance.
# Two more of them in more/, and a definitions folder (defs/) to try them against.
setup_learn() {
  mkdir samples more defs
  cp "$POLDERIX_SOURCE/defs/png.vesk.xml" defs/
  local i k
  for i in $(seq 1 14); do
    {
      printf 'EXIMAGE1'
      for k in 8 9 10 11; do printf "\\$(printf %03o $(((i * 7 + k * 13) % 200 + 40)))"; done
      printf 'v2.0'
      for k in $(seq 16 39); do printf "\\$(printf %03o $(((i * 5 + k * 11) % 200 + 40)))"; done
      printf '\0\0'
      for k in $(seq 42 60); do printf "\\$(printf %03o $(((i * 3 + k * 17) % 200 + 40)))"; done
    } >"$([ "$i" -le 12 ] && echo samples || echo more)/s$i.exi"
  done
}

setup_python() { setup_packed; }
setup_dask() { setup_packed; }

setup_empty() { :; }

# The bundled definitions, in defs/ and (for the examples run inside the folder) here.
setup_defs() {
  mkdir defs
  cp "$POLDERIX_SOURCE"/defs/*.vesk.xml defs/
}
setup_defs_here() {
  cp "$POLDERIX_SOURCE"/defs/*.vesk.xml .
}
