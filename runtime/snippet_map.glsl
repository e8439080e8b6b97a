// ---- map: range remapping, clamped to the target range
float map(float t, float a, float b) { return clamp((t - a) / (b - a), 0.0, 1.0); }
vec2  map(vec2 t, vec2 a, vec2 b)    { return clamp((t - a) / (b - a), 0.0, 1.0); }

float map(float value, float low, float high, float newLow, float newHigh)
{
    float res = newLow + (value - low) * (newHigh - newLow) / (high - low);
    return clamp(res, newLow, newHigh);
}

vec2 map(vec2 value, vec2 low, vec2 high, vec2 newLow, vec2 newHigh)
{
    vec2 res = newLow + (value - low) * (newHigh - newLow) / (high - low);
    return clamp(res, newLow, newHigh);
}
