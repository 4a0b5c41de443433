local x = `a{b}c{`d{e}`}`
