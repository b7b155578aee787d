// Camera-facing sprites from a MultiMesh; frames picked by time (the lamps
// blink twice a second, the walkers step) through the custom data.
shader_type spatial;
render_mode unshaded, cull_disabled;
uniform sampler2D tex : hint_albedo;
uniform vec2 frames = vec2(1.0, 1.0);
uniform float fps = 0.0;
void vertex() {
	MODELVIEW_MATRIX = INV_CAMERA_MATRIX * mat4(CAMERA_MATRIX[0], CAMERA_MATRIX[1], CAMERA_MATRIX[2], WORLD_MATRIX[3]);
	float f = floor(mod(TIME * fps, frames.x));
	UV = (UV + vec2(f, 0.0)) / frames;
}
void fragment() {
	vec4 c = texture(tex, UV);
	if (c.a < 0.5) discard;
	ALBEDO = c.rgb;
}
