printf '<Vesk><Info><FileType>'
head -c 70000 /dev/zero | tr '\0' T
printf '</FileType><Ext>LNG</Ext><ExtraInfo><Rem>'
head -c 70000 /dev/zero | tr '\0' r
printf '</Rem></ExtraInfo></Info></Vesk>'
