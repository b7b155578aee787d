-- Start-up peer: one picture, then quit once the first frame is presented.
local img
function love.load() img = love.graphics.newImage("picture.png") end
function love.draw()
  love.graphics.draw(img, 0, 0)
  love.graphics.present()
  love.event.quit()
end
