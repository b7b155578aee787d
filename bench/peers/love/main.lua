-- 40 text boxes writing letter by letter and 300 sprites, drawn the way LOVE
-- is meant to be used: an image font made once from the engine's default
-- bitmap font, the box frames and the sprites each in one sprite batch.
-- Prints "frame_ms <mean>" after the timed frames and quits.
local glyphs = require("font")
local BOXES, SPRITES, SPEED = 40, 300, 0.2
local WARM, TIMED = 30, tonumber(os.getenv("LOVE_BENCH_FRAMES") or "400")

local font, frames, gems, texts
local boxes = {}
local frame_no, t0 = 0, 0

-- The engine's font sheet has glyphs packed in rows; LOVE's image fonts want
-- them in one row, each followed by a column of the separator colour.
local function imageFont()
  local sheet = love.image.newImageData("default.png")
  local width = 1
  for _, g in ipairs(glyphs.list) do width = width + g.w + 1 end
  local h = glyphs.height
  local out = love.image.newImageData(width, h)
  local sep = {1, 0, 1, 1}
  for y = 0, h - 1 do out:setPixel(0, y, sep) end
  local x = 1
  local chars = {}
  for _, g in ipairs(glyphs.list) do
    out:paste(sheet, x, 0, g.x, g.top, g.w, h)
    for y = 0, h - 1 do out:setPixel(x + g.w, y, sep) end
    x = x + g.w + 1
    chars[#chars + 1] = g.c
  end
  return love.graphics.newImageFont(out, table.concat(chars))
end

local function newBoxes()
  boxes = {}
  for i = 0, BOXES - 1 do
    boxes[#boxes + 1] = {x = (i % 2) * 128, y = math.floor(i / 2) * 19,
                         text = string.format("Box %02d says: hello there!", i), shown = 0}
  end
end

function love.load()
  love.graphics.setDefaultFilter("nearest", "nearest")
  font = imageFont()
  love.graphics.setFont(font)
  -- Box frames: nine quads of the frame picture per box, one batch.
  local frame_img = love.graphics.newImage("bwtext.png")
  local fw, fh = frame_img:getDimensions()
  local c = 16
  local q = {}
  for r = 0, 2 do
    for k = 0, 2 do
      local sx = ({0, c, fw - c})[k + 1]
      local sy = ({0, c, fh - c})[r + 1]
      local sw = k == 1 and fw - 2 * c or c
      local sh = r == 1 and fh - 2 * c or c
      q[#q + 1] = {love.graphics.newQuad(sx, sy, sw, sh, fw, fh), k, r, sw, sh}
    end
  end
  frames = love.graphics.newSpriteBatch(frame_img, BOXES * 9, "static")
  for i = 0, BOXES - 1 do
    local bx, by, bw, bh = (i % 2) * 128, math.floor(i / 2) * 19, 128, 38
    for _, e in ipairs(q) do
      local quad, k, r, sw, sh = e[1], e[2], e[3], e[4], e[5]
      local dx = ({0, c, bw - c})[k + 1]
      local dy = ({0, math.min(c, bh / 2), bh - math.min(c, bh / 2)})[r + 1]
      local dw = k == 1 and bw - 2 * c or c
      local dh = r == 1 and math.max(0, bh - 2 * math.min(c, bh / 2)) or math.min(c, bh / 2)
      frames:add(quad, bx + dx, by + dy, 0, dw / sw, dh / sh)
    end
  end
  gems = love.graphics.newSpriteBatch(love.graphics.newImage("gem.png"), SPRITES, "static")
  for i = 0, SPRITES - 1 do gems:add(4 + (i % 20) * 12, 6 + math.floor(i / 20) * 25) end
  texts = {}
  for i = 1, BOXES do texts[i] = love.graphics.newText(font) end
  newBoxes()
end

function love.update(dt)
  for i, b in ipairs(boxes) do
    local before = math.floor(b.shown)
    b.shown = b.shown + SPEED
    if b.shown >= #b.text then b.shown = 0 end  -- starts again, like a new box
    local now = math.floor(b.shown)
    if now ~= before then texts[i]:setf(b.text:sub(1, now), 96, "left") end
  end
end

function love.draw()
  love.graphics.clear(0, 0, 0, 1)
  love.graphics.setColor(1, 1, 1, 1)
  love.graphics.draw(gems)
  love.graphics.draw(frames)
  love.graphics.setColor(0, 0, 0, 1)
  for i, b in ipairs(boxes) do love.graphics.draw(texts[i], b.x + 16, b.y + 8) end
  frame_no = frame_no + 1
  if frame_no == WARM then t0 = love.timer.getTime() end
  if frame_no == WARM + TIMED then
    -- Presents are part of a frame: the last one is waited for.
    love.graphics.present()
    print(string.format("frame_ms %.4f", (love.timer.getTime() - t0) * 1000 / TIMED))
    love.event.quit()
  end
end
