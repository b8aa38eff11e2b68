printf '<Vesk><Info><FileType>Strings</FileType></Info><GlobalStrings>'
yes '<String>s</String>' | tr -d '\n' | head -c 1260000
printf '</GlobalStrings></Vesk>'
