0x_ 1e 0b2 1__0 .5e+ 0xffffffffffffffffffff
