# The folder most --test cases prove (sourced by their cmd), in proof/: a passing definition
# with a miss, a short sample and samples at two depths; a deliberate collision (gamma and
# delta share their one pattern: a tie; zeta holds eps's pattern and more: eps is outranked);
# a string that a sample lacks; a definition packed empty; samples of a definition the folder
# lacks; a definition without samples; unknown samples, one of them claimed.
mkdir -p proof/samples/alpha/sub proof/samples/gamma proof/samples/eps proof/samples/zeta \
  proof/samples/text proof/samples/broken proof/samples/ghost proof/unknown-samples
(
  cd proof || exit 1
  def alpha.vesk.xml "Alpha data" ALP - pattern 414C5048 0
  def gamma.vesk.xml "Gamma data" GAM - pattern 4744 0
  def delta.vesk.xml "Delta data" DEL - pattern 4744 0
  def eps.vesk.xml "Epsilon data" EPS - pattern 4550 0
  def zeta.vesk.xml "Zeta data" ZET - pattern 455053 0 pattern 5A 4
  def text.vesk.xml "Greeting text" TXT text/plain string HELLO
  def omega.vesk.xml "Omega data" OME - pattern 4F4D4547 0
  # Unbalanced brackets: packed as an empty entry.
  printf '<Vesk><Info><FileType>Broken</FileType></Info></Vesk>>\r\n' >broken.vesk.xml
  printf 'ALPHA one\n' >samples/alpha/one.bin
  printf 'ALPX broken\n' >samples/alpha/broken.bin
  printf 'AL' >samples/alpha/short.bin
  printf 'ALPHA sub\n' >samples/alpha/sub.bin
  printf 'ALPHA deep\n' >samples/alpha/sub/deep.bin
  printf 'GD gamma\n' >samples/gamma/g.bin
  printf 'EPS-Z eps\n' >samples/eps/e.bin
  printf 'EPS_Z zeta\n' >samples/zeta/z.bin
  printf 'say hello there\n' >samples/text/hi.txt
  printf 'say goodbye\n' >samples/text/bye.txt
  printf 'anything\n' >samples/broken/b.bin
  printf 'boo\n' >samples/ghost/x.bin
  printf 'ALPHA stray\n' >unknown-samples/stray.bin
  printf 'nothing here\n' >unknown-samples/plain.txt
)
