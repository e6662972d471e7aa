// A library the image-list test loads and unloads.
extern "C" int crashTestLoadableFunction(int value) { return value * 3 + 1; }

// Not exported: lies between two exported functions, so a lookup that skips
// sizes would give it a neighbour's name.
extern "C" __attribute__((noinline, visibility("hidden"))) int crashTestLoadableLocal(int value) {
  volatile int sum = value;
  for (int i = 0; i < 32; ++i) sum = sum * 7 + i;
  return sum;
}
extern "C" int (*crashTestLoadableLocalAddress())(int) { return &crashTestLoadableLocal; }
