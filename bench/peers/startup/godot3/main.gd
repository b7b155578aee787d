extends Sprite
var frames = 0
func _ready():
	var img = Image.new()
	img.load("res://picture.png")
	var t = ImageTexture.new()
	t.create_from_image(img, 0)
	texture = t
func _process(_d):
	frames += 1
	if frames == 2:  # the first frame has been drawn and shown
		get_tree().quit()
