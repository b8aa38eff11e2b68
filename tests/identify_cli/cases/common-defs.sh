# The definitions most cases pack (sourced by their cmd): five formats, in this order.
def png.vesk.xml "Portable Network Graphics image" PNG image/png \
  pattern 89504E470D0A1A0A 0 pattern 0000000D49484452 8 string IDAT string IEND
def gif.vesk.xml "GIF image" GIF image/gif pattern 474946383961 0
def zip.vesk.xml "ZIP archive" ZIP application/zip pattern 504B0304 0
def elf.vesk.xml "ELF object" ELF - pattern 7F454C46 0 pattern 02 4
def pdf.vesk.xml "Portable Document Format" PDF application/pdf pattern 255044462D 0 \
  string endobj string startxref
pack defs.vsk png.vesk.xml gif.vesk.xml zip.vesk.xml elf.vesk.xml pdf.vesk.xml
bytes a.png 89504E470D0A1A0A 0000000D49484452 0000000100000001 0806000000 \
  0000000D 49444154 00 00000000 49454E44 AE426082
bytes b.gif 474946383961 0100 0100 00 00 00 3B
bytes c.zip 504B0304 1400 0000 0800 6D696D6574797065
bytes d.elf 7F454C46 02 01 01 00 0000000000000000 0200 3E00
printf '%%PDF-1.4\n1 0 obj\n<<>>\nendobj\nstartxref\n0\n%%%%EOF\n' >e.pdf
printf 'just some text\n' >f.txt
