-- The UI peer: no vsync, no frame cap, the same 256 x 384 window.
function love.conf(t)
  t.window.width = 256
  t.window.height = 384
  t.window.vsync = 0
  t.modules.audio = false
  t.modules.sound = false
  t.modules.joystick = false
  t.modules.physics = false
end
