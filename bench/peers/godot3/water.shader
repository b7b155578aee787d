// Planar reflection: the mirrored camera's picture, screened over the tile.
shader_type spatial;
render_mode unshaded;
uniform sampler2D tiles : hint_albedo;
uniform sampler2D reflection;
void fragment() {
	vec4 c = texture(tiles, UV);
	vec4 r = texture(reflection, vec2(1.0 - SCREEN_UV.x, SCREEN_UV.y));
	ALBEDO = mix(c.rgb, 1.0 - (1.0 - c.rgb) * (1.0 - r.rgb), 1.0);
}
