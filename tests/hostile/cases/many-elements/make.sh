printf '<Vesk><Info><FileType>Many</FileType></Info><Other>'
yes '<e>x</e>' | tr -d '\n' | head -c 1600000
printf '</Other><FrontBlock><Pattern><Bytes>4D5A</Bytes><Pos>0</Pos></Pattern></FrontBlock>'
printf '<GlobalStrings><String>mz</String></GlobalStrings></Vesk>'
