// Two pictures and a cut-off: at 0 the output is picture A, at 1 picture B,
// and for every wipe the part showing B only grows as the cut-off rises.
// Coordinates are the picture's, (0, 0) at its top-left. Options are the
// animation option bits: 1 top, 2 middle, 4 bottom, 8 left, 16 center, 32 right.
const int kTop = 1, kMiddle = 2, kBottom = 4, kLeft = 8, kCenter = 16, kRight = 32;
bool has(int option, int bit) { return (option & bit) != 0; }
// Where an axis is anchored by the option: 0 (top, left), 0.5 or 1; -1 when not.
float anchor(int option, int low, int middle, int high) {
  if (has(option, low)) return 0.0;
  if (has(option, middle)) return 0.5;
  if (has(option, high)) return 1.0;
  return -1.0;
}
// The extent along one axis that a box anchored at `at` covers at cut-off t.
bool inSpan(float value, float at, float t) {
  if (at < 0.0) return true;
  if (at == 0.0) return value < t;
  if (at == 1.0) return value >= 1.0 - t;
  return abs(value - 0.5) < t * 0.5;
}
// Picture B's share of a point, 0 or 1 (the dissolves aside).
float showsB(vec2 p, int type, int option, float t) {
  float ax = anchor(option, kLeft, kCenter, kRight), ay = anchor(option, kTop, kMiddle, kBottom);
  vec2 corner = vec2(has(option, kRight) ? 1.0 : 0.0, has(option, kBottom) ? 1.0 : 0.0);
  vec2 toCorner = abs(p - corner);
  const float bands = 8.0;
  if (type == 0) return float(min(p.x, 1.0 - p.x) < t * 0.5 && min(p.y, 1.0 - p.y) < t * 0.5);
  if (type == 1) return float(inSpan(p.x, ax, t) && inSpan(p.y, ay, t));
  if (type == 2) return float((toCorner.x + toCorner.y) * 0.5 < t);
  if (type == 3) return float(has(option, kBottom) ? abs(p.x + p.y - 1.0) < t : abs(p.x - p.y) < t);
  if (type == 4 || type == 5) {
    // Bands across (lines) or down (columns), each wiped from the option's
    // side, the band nearest the option's other edge first.
    bool lines = type == 4;
    float across = lines ? p.y : p.x, along = lines ? p.x : p.y;
    bool fromFar = lines ? has(option, kRight) : has(option, kBottom);
    bool lastFirst = lines ? has(option, kBottom) : has(option, kRight);
    float band = floor(across * bands);
    float order = lastFirst ? bands - 1.0 - band : band;
    float local = clamp((t - order / bands * 0.5) / 0.5, 0.0, 1.0);
    float distance = fromFar ? 1.0 - along : along;
    return float(distance < local);
  }
  if (type == 6) {
    bool vertical = has(option, kTop) || has(option, kBottom);
    float fromEdge = vertical ? (has(option, kTop) ? p.y : 1.0 - p.y) : (has(option, kLeft) ? p.x : 1.0 - p.x);
    float sideways = abs((vertical ? p.x : p.y) - 0.5);
    return float(fromEdge + sideways < t * 1.5);
  }
  if (type == 7) {
    bool vertical = has(option, kTop);
    float fromEdges = vertical ? min(p.y, 1.0 - p.y) : min(p.x, 1.0 - p.x);
    return float(fromEdges + abs((vertical ? p.x : p.y) - 0.5) < t);
  }
  if (type == 8) return float(length(p - vec2(0.5)) < t * 0.7072);
  return 0.0;
}
void main() {
  float t = clamp(transition.cutOff, 0.0, 1.0);
  int type = transition.type, option = transition.option;
  vec2 p = vTexCoord;
  vec4 a = texture(texture0, vTexCoord), b = texture(texture1, vTexCoordB);
  if (t <= 0.0) { fragColor = a; return; }
  if (t >= 1.0) { fragColor = b; return; }
  if (type == 9) {
    // Push: both pictures move the way the option names, B following A in.
    vec2 direction = has(option, kLeft) ? vec2(1, 0) : has(option, kRight) ? vec2(-1, 0)
                   : has(option, kTop) ? vec2(0, 1) : vec2(0, -1);
    vec2 shifted = p + direction * t;
    bool inA = all(greaterThanEqual(shifted, vec2(0.0))) && all(lessThan(shifted, vec2(1.0)));
    fragColor = inA ? texture(texture0, shifted) : texture(texture1, shifted - direction);
    return;
  }
  if (type == 10) { fragColor = mix(a, b, t); return; }
  if (type == 11) {
    fragColor = t < 0.5 ? vec4(a.rgb * (1.0 - 2.0 * t), a.a) : vec4(b.rgb * (2.0 * t - 1.0), b.a);
    return;
  }
  fragColor = mix(a, b, showsB(p, type, option, t));
}
