# The definition: a file type, then a text inside a million nested elements (7 MB).
printf '<Vesk><Info><FileType>Deep</FileType></Info>'
yes '<d>' | tr -d '\n' | head -c 3000000
printf 'bottom'
yes '</d>' | tr -d '\n' | head -c 4000000
printf '</Vesk>'
