# Builds the scene from scene.json and the terrain files, then times frames:
# prints "frame_ms M update_ms U" (update: the _process time Godot reports)
# after the timed frames and quits.
extends Spatial

const WARM = 30
var timed = 300
var frame = 0
var t0 = 0
var process_total = 0.0
var camera
var mirrors = []
var walkers
var walker_pos = []
var step = 0

func tex(name):
	var img = Image.new()
	img.load("res://" + name)
	var t = ImageTexture.new()
	t.create_from_image(img, 0)  # nearest, no mipmaps: pixel art
	return t

func mesh_from(path, material):
	var f = File.new()
	f.open(path, File.READ)
	var n = f.get_len() / 32
	var v = PoolVector3Array()
	var nn = PoolVector3Array()
	var uv = PoolVector2Array()
	v.resize(n)
	nn.resize(n)
	uv.resize(n)
	for i in range(n):
		v[i] = Vector3(f.get_float(), f.get_float(), f.get_float())
		uv[i] = Vector2(f.get_float(), f.get_float())
		nn[i] = Vector3(f.get_float(), f.get_float(), f.get_float())
	var arrays = []
	arrays.resize(Mesh.ARRAY_MAX)
	arrays[Mesh.ARRAY_VERTEX] = v
	arrays[Mesh.ARRAY_NORMAL] = nn
	arrays[Mesh.ARRAY_TEX_UV] = uv
	var m = ArrayMesh.new()
	if n > 0:
		m.add_surface_from_arrays(Mesh.PRIMITIVE_TRIANGLES, arrays)
		m.surface_set_material(0, material)
	var mi = MeshInstance.new()
	mi.mesh = m
	add_child(mi)
	return mi

func billboards(points, texture, size, frames, fps):
	var q = QuadMesh.new()
	q.size = size
	var mat = ShaderMaterial.new()
	mat.shader = load("res://billboard.shader")
	mat.set_shader_param("tex", texture)
	mat.set_shader_param("frames", frames)
	mat.set_shader_param("fps", fps)
	q.material = mat
	var mm = MultiMesh.new()
	mm.transform_format = MultiMesh.TRANSFORM_3D
	mm.mesh = q
	mm.instance_count = points.size()
	for i in range(points.size()):
		var p = points[i]
		mm.set_instance_transform(i, Transform(Basis(), Vector3(p[0], p[1] + size.y / 2, p[2])))
	var mmi = MultiMeshInstance.new()
	mmi.multimesh = mm
	add_child(mmi)
	return mm

func _ready():
	var f = File.new()
	f.open("res://scene.json", File.READ)
	var data = parse_json(f.get_as_text())
	var tiles = tex("tiles.png")
	var land = SpatialMaterial.new()
	land.albedo_texture = tiles
	mesh_from("res://terrain.bin", land)
	var env = Environment.new()
	var sky = PanoramaSky.new()
	sky.panorama = tex("sky.png")
	env.background_mode = Environment.BG_SKY
	env.background_sky = sky
	env.fog_enabled = true
	env.fog_color = Color(0.39, 0.59, 0.86)
	env.fog_depth_begin = 600
	env.fog_depth_end = 2400
	var we = WorldEnvironment.new()
	we.environment = env
	add_child(we)
	camera = Camera.new()
	camera.fov = 60
	camera.near = 8
	camera.far = 4096
	camera.translation = Vector3(1024, 220, 2100)
	camera.rotation_degrees = Vector3(-25, 0, 0)
	camera.cull_mask = 1 | 2
	add_child(camera)
	camera.current = true
	# Two planar reflections, each a viewport re-rendered every frame from
	# the camera mirrored in its plane; the water is left out of them.
	for i in range(data["planes"].size()):
		var vp = Viewport.new()
		vp.size = Vector2(256, 192)
		vp.render_target_update_mode = Viewport.UPDATE_ALWAYS
		vp.world = get_viewport().world
		var mc = Camera.new()
		mc.fov = 60
		mc.near = 8
		mc.far = 4096
		mc.cull_mask = 1
		vp.add_child(mc)
		add_child(vp)
		mc.current = true
		var wm = ShaderMaterial.new()
		wm.shader = load("res://water.shader")
		wm.set_shader_param("tiles", tiles)
		wm.set_shader_param("reflection", vp.get_texture())
		var water = mesh_from("res://water%d.bin" % i, wm)
		water.layers = 2
		mirrors.append([data["planes"][i], mc])
	var box = QuadMesh.new()
	var cube = CubeMesh.new()
	cube.size = Vector3(8, 12, 8)
	var bm = SpatialMaterial.new()
	bm.albedo_texture = tex("box.png")
	cube.material = bm
	var pm = MultiMesh.new()
	pm.transform_format = MultiMesh.TRANSFORM_3D
	pm.mesh = cube
	pm.instance_count = data["props"].size()
	for i in range(data["props"].size()):
		var p = data["props"][i]
		pm.set_instance_transform(i, Transform(Basis(), Vector3(p[0], p[1] + 6, p[2])))
	var pmi = MultiMeshInstance.new()
	pmi.multimesh = pm
	add_child(pmi)
	billboards(data["trees"], tex("tree.png"), Vector2(16, 32), Vector2(1, 1), 0.0)
	billboards(data["lamps"], tex("lamp.png"), Vector2(16, 16), Vector2(2, 1), 2.0)
	walker_pos = data["walkers"]
	walkers = billboards(walker_pos, tex("walker.png"), Vector2(16, 24), Vector2(4, 2), 4.0)
	if OS.get_environment("GODOT_BENCH_FRAMES") != "":
		timed = int(OS.get_environment("GODOT_BENCH_FRAMES"))

func _process(_delta):
	# The walkers pace two cells east and back, half a second a cell.
	step += 1
	var phase = (step % 120) / 30.0
	var off = (phase if phase < 2.0 else 4.0 - phase) * 16.0
	for i in range(walker_pos.size()):
		var p = walker_pos[i]
		walkers.set_instance_transform(i, Transform(Basis(), Vector3(p[0] + off, p[1] + 12, p[2])))
	for m in mirrors:
		var h = m[0]
		var t = camera.global_transform
		m[1].global_transform = Transform(Basis(Vector3(25, 0, 0) * PI / 180.0), Vector3(t.origin.x, 2 * h - t.origin.y, t.origin.z))
	frame += 1
	if frame > WARM:
		process_total += Performance.get_monitor(Performance.TIME_PROCESS)
	if frame == WARM:
		t0 = OS.get_ticks_usec()
	elif frame == WARM + timed:
		var ms = (OS.get_ticks_usec() - t0) / 1000.0 / timed
		print("frame_ms %.4f update_ms %.4f" % [ms, process_total / timed])
		get_tree().quit()
