function love.conf(t)
  t.window.width = 256
  t.window.height = 192
  t.window.vsync = 0
end
