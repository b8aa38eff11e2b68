printf '<Vesk><Info><FileType>Patterns</FileType></Info><FrontBlock>'
yes '<Pattern><Bytes>AB</Bytes><Pos>1</Pos></Pattern>' | tr -d '\n' | head -c 3360000
printf '</FrontBlock></Vesk>'
