f
(g)
@native local x = 1
goto = 1 __c = 2
