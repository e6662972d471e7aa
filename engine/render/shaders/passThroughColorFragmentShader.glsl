void main() { fragColor = vec4(vColor.rgb, vColor.a * params.opacity); }
