/*
 * Renders a looping demo picture into an RGBA image: a figure that walks, jumps and turns in front
 * of a brick wall over a tiled floor, lit by flickering lamps and twinkling sparkles. The
 * constructor paints the time-independent wall and floor once into plate_. Each render copies that
 * plate, darkens a shadow and adds lights for time t, poses the figure with poseAt, builds it from
 * capsules with buildFigure, and composites it over the plate, whose alpha is plateAlpha_. Scene
 * coordinates are in picture heights: u runs from the left edge, v up from the bottom, so the
 * picture is aspect wide and 1 high.
 */
#include "demo_scene.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace fxrender {
namespace {

constexpr double kPi = 3.14159265358979323846;
// Splits staticPlate into wall (v at or above it) and tiles, and is the height the lower foot and
// the shadow sit on.
constexpr double kGround = 0.16;  // floor line, in picture heights from the bottom

struct Vec {
    double x = 0.0, y = 0.0;
};
Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y}; }
Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y}; }
Vec operator*(Vec a, double s) { return {a.x * s, a.y * s}; }
double dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y; }

struct Rgb {
    double r = 0.0, g = 0.0, b = 0.0;
};
Rgb operator*(Rgb c, double s) { return {c.r * s, c.g * s, c.b * s}; }
Rgb operator+(Rgb a, Rgb b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }

double clamp01(double v) { return std::min(1.0, std::max(0.0, v)); }
double smoothstep(double a, double b, double x) {
    const double t = clamp01((x - a) / (b - a));
    return t * t * (3.0 - 2.0 * t);
}
double lerp(double a, double b, double t) { return a + (b - a) * t; }

// Mixes up to three integers into a value in [0, 1) (the low 24 bits of the mixed word over 2^24);
// the same arguments give the same value, so bricks and sparkles stay put from frame to frame.
double hash(uint32_t a, uint32_t b = 0, uint32_t c = 0) {
    uint32_t h = a * 0x8da6b343u ^ b * 0xd8163841u ^ c * 0xcb1ab31fu;
    h ^= h >> 16;
    h *= 0x7feb352du;
    h ^= h >> 15;
    h *= 0x846ca68bu;
    h ^= h >> 16;
    return (h & 0xFFFFFFu) / 16777216.0;
}

// Smooth value noise, 0..1.
double noise(double x, double y) {
    // Hashes the four corners of the unit cell around (x, y) and blends them by the smoothstep of
    // the fractional parts, which has zero slope at cell edges; e.g. x = 2.25 gives fx = 2, tx =
    // 0.25, sx = 0.15625.
    const double fx = std::floor(x), fy = std::floor(y);
    const double tx = x - fx, ty = y - fy;
    // Negative cells wrap to distinct unsigned values through the 64-bit cast, so the noise
    // continues left of and below zero.
    const auto ix = static_cast<uint32_t>(static_cast<int64_t>(fx) & 0xFFFFFFFF);
    const auto iy = static_cast<uint32_t>(static_cast<int64_t>(fy) & 0xFFFFFFFF);
    const double sx = tx * tx * (3 - 2 * tx), sy = ty * ty * (3 - 2 * ty);
    const double a = hash(ix, iy), b = hash(ix + 1, iy), c = hash(ix, iy + 1), d = hash(ix + 1, iy + 1);
    return lerp(lerp(a, b, sx), lerp(c, d, sx), sy);
}

// Projects p onto ab, clamps the projection to the ends, and measures to that point; a zero-length
// segment, as for the head, gives the distance to a, making the capsule a circle.
double segmentDistance(Vec p, Vec a, Vec b) {
    const Vec ab = b - a, ap = p - a;
    const double len2 = dot(ab, ab);
    const double t = len2 > 0.0 ? clamp01(dot(ap, ab) / len2) : 0.0;
    const Vec d = ap - ab * t;
    return std::sqrt(dot(d, d));
}

// Where the figure is and how its limbs bend at one moment of the cycle.
struct Pose {
    double x = 0.0;       // horizontal position of the hip
    double facing = 1.0;  // +1 right, -1 left, in between while turning
    double phase = 0.0;   // walk cycle angle
    double gait = 0.0;    // 0 standing .. 1 walking
    double crouch = 0.0;  // 0 .. 1
    double tuck = 0.0;    // legs and arms pulled up in the air, 0 .. 1
    double lift = 0.0;    // jump height
};

// Folds t into the cycle (negative t counts as 0), then follows a script: walk right until 2.2 s,
// stop and crouch until 2.8, jump until 3.6, land and turn until 4.0, walk left until 6.2, then
// turn back over 0.4 s. The hip travels between 30% and 70% of the width.
Pose poseAt(double t, double aspect) {
    const double tau = std::fmod(std::max(0.0, t), DemoScene::kCycleSeconds);
    const double left = 0.3 * aspect, right = 0.7 * aspect, span = right - left;
    // phase = pi * walked / stride, so the legs go through one sine cycle per 2 * stride of
    // travel; walked keeps growing across both walks, so the phase carries on without a jump at
    // the turns.
    const double stride = 0.16;
    Pose p;
    double walked = 0.0;
    if (tau < 2.2) {  // walk right
        const double s = tau / 2.2;
        p.x = lerp(left, right, s);
        walked = s * span;
        // Gait ramps over 0.15 s at each start and stop, so the legs ease between standing and
        // striding.
        p.gait = std::min(1.0, tau / 0.15);
    } else if (tau < 2.8) {  // stop, then crouch to jump
        p.x = right;
        walked = span;
        p.gait = std::max(0.0, 1.0 - (tau - 2.2) / 0.15);
        p.crouch = smoothstep(2.5, 2.8, tau);
    } else if (tau < 3.6) {  // jump
        const double s = (tau - 2.8) / 0.8;
        p.x = right;
        walked = span;
        // 4s(1 - s) peaks at 1 for s = 0.5, so the hip rises at most 0.22 picture heights; crouch
        // falls from 1 to 0 by s = 0.12 after take-off and rises again over the last 12% before
        // landing.
        p.lift = 0.22 * 4.0 * s * (1.0 - s);
        p.tuck = std::sin(kPi * s);
        p.crouch = std::max(0.0, 1.0 - s / 0.12) + smoothstep(0.88, 1.0, s);
    } else if (tau < 4.0) {  // land and turn to the left
        const double s = (tau - 3.6) / 0.4;
        p.x = right;
        walked = span;
        // cos runs from +1 to -1, passing 0 at s = 0.5, where the limbs' horizontal offsets,
        // scaled by facing, collapse for a side-on turn.
        p.facing = std::cos(kPi * s);
        p.crouch = std::max(0.0, 1.0 - s / 0.5);
    } else if (tau < 6.2) {  // walk left
        const double s = (tau - 4.0) / 2.2;
        p.x = lerp(right, left, s);
        p.facing = -1.0;
        walked = span * (1.0 + s);
        p.gait = std::min(1.0, (tau - 4.0) / 0.15);
    } else {  // turn back to the right
        const double s = (tau - 6.2) / 0.4;
        p.x = left;
        p.facing = -std::cos(kPi * s);
        walked = 2.0 * span;
        p.gait = std::max(0.0, 1.0 - (tau - 6.2) / 0.15);
    }
    p.crouch = clamp01(p.crouch);
    p.phase = kPi * walked / stride;
    return p;
}

// One body part: a capsule with a colour, painted back to front.
struct Part {
    Vec a, b;
    double radius;
    int look;  // 0 jeans, 1 shirt, 2 skin, 3 head
    double shade;
};

struct Figure {
    std::vector<Part> parts;  // back to front
    Vec badge;
    Vec head;
    double facing = 1.0;
    double hipY = 0.0;
    double minX = 0, maxX = 0, minY = 0, maxY = 0;
};

// Angles are measured from straight down, positive toward the facing direction; shin and forearm
// angles are offsets from thigh and upper-arm angles. Index 0 is the near side and index 1 the far
// side, and the two swing opposite ways.
Figure buildFigure(const Pose& pose) {
    const double thighLen = 0.12, shinLen = 0.12, torsoLen = 0.2, upperLen = 0.1, foreLen = 0.095;
    const double f = pose.facing;
    auto limb = [f](Vec from, double length, double angle) {
        return from + Vec{std::sin(angle) * f, -std::cos(angle)} * length;
    };

    const double swing = std::sin(pose.phase) * pose.gait;
    double thigh[2], shin[2], upper[2], fore[2];
    for (int i = 0; i < 2; ++i) {
        const double side = i == 0 ? 1.0 : -1.0;
        // The cos term bends each knee only during its leg's forward half-swing; i * pi puts the
        // two legs half a cycle apart.
        const double bend = 0.15 + 0.6 * pose.gait * std::max(0.0, std::cos(pose.phase + i * kPi)) +
                            1.5 * pose.crouch + 1.8 * pose.tuck;
        thigh[i] = 0.45 * swing * side + 0.9 * pose.crouch + 1.1 * pose.tuck;
        shin[i] = thigh[i] - bend;
        upper[i] = -0.4 * swing * side - 0.3 * pose.crouch + 2.4 * pose.tuck;
        fore[i] = upper[i] + 0.35 + 0.4 * pose.crouch;
    }
    // The lower foot stands on the floor (plus the jump height).
    double reach = 0.0;
    // The hip is placed so the lower foot lands on kGround; standing upright (thigh 0, shin -0.15)
    // reach is 0.12 + 0.12 * cos 0.15 ≈ 0.239, putting the hip near 0.399.
    for (int i = 0; i < 2; ++i)
        reach = std::max(reach, thighLen * std::cos(thigh[i]) + shinLen * std::cos(shin[i]));
    // |cos| gives two small bounces per leg cycle while walking.
    const double bob = 0.008 * pose.gait * std::fabs(std::cos(pose.phase));
    const Vec hip{pose.x, kGround + reach + pose.lift + bob};

    const double lean = 0.08 * pose.gait + 0.3 * pose.crouch;
    const Vec up{std::sin(lean) * f, std::cos(lean)};
    const Vec neck = hip + up * torsoLen;
    const Vec shoulder = hip + up * (torsoLen * 0.88);

    Figure fig;
    fig.facing = f;
    fig.hipY = hip.y;
    fig.head = hip + up * (torsoLen + 0.075);
    fig.badge = hip + up * (torsoLen * 0.62);

    Vec knee[2], foot[2], elbow[2], hand[2];
    for (int i = 0; i < 2; ++i) {
        knee[i] = limb(hip, thighLen, thigh[i]);
        foot[i] = limb(knee[i], shinLen, shin[i]);
        elbow[i] = limb(shoulder, upperLen, upper[i]);
        hand[i] = limb(elbow[i], foreLen, fore[i]);
    }
    // far side (index 1) first, darker; then torso and head; then the near side.
    fig.parts.push_back({shoulder, elbow[1], 0.022, 1, 0.7});
    fig.parts.push_back({elbow[1], hand[1], 0.019, 2, 0.7});
    fig.parts.push_back({hip, knee[1], 0.032, 0, 0.7});
    fig.parts.push_back({knee[1], foot[1], 0.026, 0, 0.7});
    fig.parts.push_back({hip, neck, 0.05, 1, 1.0});
    fig.parts.push_back({fig.head, fig.head, 0.055, 3, 1.0});
    fig.parts.push_back({hip, knee[0], 0.032, 0, 1.0});
    fig.parts.push_back({knee[0], foot[0], 0.026, 0, 1.0});
    fig.parts.push_back({shoulder, elbow[0], 0.022, 1, 1.0});
    fig.parts.push_back({elbow[0], hand[0], 0.019, 2, 1.0});

    // The box is the union of every capsule end grown by its radius; render tests coverage only
    // inside it.
    fig.minX = fig.maxX = hip.x;
    fig.minY = fig.maxY = hip.y;
    for (const Part& p : fig.parts)
        for (const Vec& v : {p.a, p.b}) {
            fig.minX = std::min(fig.minX, v.x - p.radius);
            fig.maxX = std::max(fig.maxX, v.x + p.radius);
            fig.minY = std::min(fig.minY, v.y - p.radius);
            fig.maxY = std::max(fig.maxY, v.y + p.radius);
        }
    return fig;
}

Rgb partColour(const Part& part, const Figure& fig, Vec p) {
    // Sampling noise at 140 per picture height gives a fine grain on each part.
    const double n = noise(p.x * 140.0, p.y * 140.0);
    Rgb c;
    switch (part.look) {
    case 0:  // jeans
        c = Rgb{0.16, 0.24, 0.5} * (0.8 + 0.3 * n);
        break;
    case 1: {  // striped shirt
        // Stripes alternate every 1/40 picture height counted from the hip, so they move with the
        // body; below the hip the remainder is -1, still nonzero, so the alternation continues.
        const bool stripe = static_cast<long>(std::floor((p.y - fig.hipY) * 40.0)) % 2 != 0;
        c = stripe ? Rgb{0.96, 0.88, 0.74} : Rgb{0.95, 0.42, 0.12};
        c = c * (0.85 + 0.2 * n);
        break;
    }
    case 2:  // skin
        c = Rgb{0.88, 0.66, 0.52} * (0.92 + 0.1 * n);
        break;
    default: {  // head with hair on top and at the back
        const Vec d = p - fig.head;
        const bool hair = d.y > 0.018 - 0.35 * d.x * fig.facing;
        c = hair ? Rgb{0.22, 0.13, 0.08} * (0.7 + 0.6 * n) : Rgb{0.88, 0.66, 0.52};
        break;
    }
    }
    return c * part.shade;
}

// The time-independent plate: brick wall above the floor line, tiles below.
Rgb staticPlate(double u, double v, double aspect) {
    if (v >= kGround) {
        const double rowH = 0.05, brickW = 0.1;
        const long row = static_cast<long>(std::floor(v / rowH));
        const double offset = (row % 2) ? brickW * 0.5 : 0.0;
        const long col = static_cast<long>(std::floor((u + offset) / brickW));
        const double fx = (u + offset) / brickW - col, fy = v / rowH - row;
        const double height = (v - kGround) / (1.0 - kGround);
        const double light = 0.55 + 0.45 * (1.0 - height);
        if (fx < 0.06 || fy < 0.1) return Rgb{0.05, 0.045, 0.06} * light;
        // Hashing row and column gives each brick its own fixed brightness.
        const double h = hash(static_cast<uint32_t>(row), static_cast<uint32_t>(col), 7);
        const double n = noise(u * 45.0, v * 45.0);
        return Rgb{0.34, 0.14, 0.1} * ((0.7 + 0.5 * h) * (0.8 + 0.35 * n) * light);
    }
    // depth grows toward the floor line (about 0.28 at v = 0, near 2.5 just below kGround), so
    // tiles shrink toward the wall; floors that are negative on the left still alternate the
    // checker, because % yields -1.
    const double depth = 0.05 / (kGround - v + 0.02);
    const double tx = (u - aspect * 0.5) * depth * 4.0;
    const bool dark = (static_cast<long>(std::floor(tx)) + static_cast<long>(std::floor(depth * 3.0))) % 2 != 0;
    const double fade = 0.6 + 0.4 * (1.0 - v / kGround);
    const double n = noise(u * 60.0, v * 60.0);
    return (dark ? Rgb{0.13, 0.11, 0.11} : Rgb{0.32, 0.28, 0.25}) * (fade * (0.9 + 0.15 * n));
}

}  // namespace

// Width and height are held at 1 or more so the aspect and pixel sizes never divide by zero; u is
// divided by height, so it runs 0..aspect, and v is flipped because row 0 is the top.
DemoScene::DemoScene(int width, int height, double plateAlpha)
    : width_(std::max(1, width)), height_(std::max(1, height)), plateAlpha_(clamp01(plateAlpha)) {
    const double aspect = static_cast<double>(width_) / height_;
    plate_.resize(static_cast<size_t>(width_) * height_ * 3);
    for (int y = 0; y < height_; ++y)
        for (int x = 0; x < width_; ++x) {
            const double u = (x + 0.5) / height_, v = 1.0 - (y + 0.5) / height_;
            const Rgb c = staticPlate(u, v, aspect);
            float* out = &plate_[(static_cast<size_t>(y) * width_ + x) * 3];
            out[0] = static_cast<float>(c.r);
            out[1] = static_cast<float>(c.g);
            out[2] = static_cast<float>(c.b);
        }
}

void DemoScene::render(double t, Image& out) const {
    const double aspect = static_cast<double>(width_) / height_;
    const double px = 1.0 / height_;  // one pixel in picture heights
    out = Image(width_, height_);
    // Lights and shadow go into a copy, so nothing from one frame builds up into the next and
    // render stays const.
    std::vector<float> plate = plate_;
    auto plateAt = [&](int x, int y) { return &plate[(static_cast<size_t>(y) * width_ + x) * 3]; };
    // Turns a box in picture units into half-open pixel ranges, flipping v, padding one pixel on
    // the far side and clipping to the image.
    auto toPixels = [&](double u0, double u1, double v0, double v1, int& x0, int& x1, int& y0, int& y1) {
        x0 = std::max(0, static_cast<int>(std::floor(u0 * height_)));
        x1 = std::min(width_, static_cast<int>(std::ceil(u1 * height_)) + 1);
        y0 = std::max(0, static_cast<int>(std::floor((1.0 - v1) * height_)));
        y1 = std::min(height_, static_cast<int>(std::ceil((1.0 - v0) * height_)) + 1);
    };
    // Adds a narrow Gaussian core (weight 1.5) plus a wide glow (weight 0.5) within the reach box;
    // sums above 1 are clamped only at output.
    auto addLight = [&](Vec centre, double reach, Rgb colour, double core, double glow, double amount) {
        int x0, x1, y0, y1;
        toPixels(centre.x - reach, centre.x + reach, centre.y - reach, centre.y + reach, x0, x1, y0, y1);
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const Vec d = Vec{(x + 0.5) * px, 1.0 - (y + 0.5) * px} - centre;
                const double r2 = dot(d, d);
                const double k = amount * (std::exp(-r2 / (core * core)) * 1.5 + std::exp(-r2 / (glow * glow)) * 0.5);
                float* c = plateAt(x, y);
                c[0] += static_cast<float>(colour.r * k);
                c[1] += static_cast<float>(colour.g * k);
                c[2] += static_cast<float>(colour.b * k);
            }
    };

    const Pose pose = poseAt(t, aspect);
    const Figure fig = buildFigure(pose);

    // Shadow under the figure, smaller and lighter in the air.
    {
        // Strength is 0.55 on the floor and falls with height; at the 0.22 peak of a jump it is
        // 0.55 * 0.34 ≈ 0.19.
        const double strength = 0.55 * clamp01(1.0 - pose.lift * 3.0);
        int x0, x1, y0, y1;
        toPixels(pose.x - 0.2, pose.x + 0.2, kGround - 0.06, kGround + 0.03, x0, x1, y0, y1);
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const double u = (x + 0.5) * px, v = 1.0 - (y + 0.5) * px;
                // An elliptical Gaussian 0.11 wide and 0.018 tall, centred 0.012 below the floor
                // line; multiplying darkens the plate rather than painting over it.
                const double e = std::pow((u - pose.x) / 0.11, 2) + std::pow((v - kGround + 0.012) / 0.018, 2);
                const float k = static_cast<float>(1.0 - strength * std::exp(-e));
                float* c = plateAt(x, y);
                c[0] *= k;
                c[1] *= k;
                c[2] *= k;
            }
    }
    // A row of lamps near the top: bright cores with a warm glow, flickering a little.
    for (int k = 0; k < 5; ++k) {
        // The 1.7 * k offset keeps the five lamps out of step; amount stays within 0.7..1.0.
        const double amount = 0.85 + 0.15 * std::sin(2.1 * t + 1.7 * k);
        addLight(Vec{aspect * (k + 0.5) / 5.0, 0.86}, 0.16, Rgb{1.0, 0.86, 0.62}, 0.018, 0.07, amount);
    }
    // Sparkles on the wall that twinkle at their own rates.
    for (uint32_t k = 0; k < 14; ++k) {
        // Position, period and phase all come from hashes of the sparkle index, so they hold from
        // frame to frame; sin^6 of the positive half gives short flashes, and amounts below 1e-3
        // are skipped.
        const Vec at{0.05 + hash(k, 1) * (aspect - 0.1), kGround + 0.08 + hash(k, 2) * 0.55};
        const double period = 0.8 + 1.2 * hash(k, 3);
        const double s = std::sin(2.0 * kPi * (t / period + hash(k, 4)));
        const double amount = std::pow(std::max(0.0, s), 6.0);
        if (amount > 1e-3) addLight(at, 0.03, Rgb{0.9, 0.95, 1.0}, 0.004, 0.012, amount * 1.2);
    }

    // Plate alpha everywhere; the figure composited on top with its own matte.
    const double feather = 1.5 * px;
    int fx0, fx1, fy0, fy1;
    // The 2 px padding keeps the feathered edges inside the tested box.
    toPixels(fig.minX - 2 * px, fig.maxX + 2 * px, fig.minY - 2 * px, fig.maxY + 2 * px, fx0, fx1, fy0, fy1);
    for (int y = 0; y < height_; ++y) {
        for (int x = 0; x < width_; ++x) {
            const float* pc = plateAt(x, y);
            Rgb premul = Rgb{clamp01(pc[0]), clamp01(pc[1]), clamp01(pc[2])} * plateAlpha_;
            double alpha = plateAlpha_;

            if (x >= fx0 && x < fx1 && y >= fy0 && y < fy1) {
                const Vec p{(x + 0.5) * px, 1.0 - (y + 0.5) * px};
                Rgb fc;
                double fa = 0.0;
                for (const Part& part : fig.parts) {
                    const double d = segmentDistance(p, part.a, part.b) - part.radius;
                    const double cover = clamp01(0.5 - d / feather);
                    if (cover <= 0.0) continue;
                    // Colour and coverage build up part by part with the over operator, so later
                    // parts hide earlier ones.
                    fc = partColour(part, fig, p) * cover + fc * (1.0 - cover);
                    fa = cover + fa * (1.0 - cover);
                }
                // A glowing badge on the chest: a highlight that moves with the figure.
                const Vec db = p - fig.badge;
                // Multiplying by fa keeps the badge from glowing where the figure does not cover
                // the pixel.
                const double badge = clamp01(0.5 - (std::sqrt(dot(db, db)) - 0.013) / feather) * fa;
                fc = Rgb{1.0, 0.97, 0.82} * badge + fc * (1.0 - badge);
                // The figure goes over the premultiplied plate; its own colour is already weighted
                // by coverage.
                premul = fc + premul * (1.0 - fa);
                alpha = fa + alpha * (1.0 - fa);
            }

            uint8_t* o = out.pixel(x, y);
            // With a plate alpha of 0 and no figure coverage, alpha is 0; the pixel is written
            // fully transparent, which also avoids dividing by zero below.
            if (alpha <= 0.0) {
                o[0] = o[1] = o[2] = o[3] = 0;
                continue;
            }
            // Dividing by alpha turns premultiplied colour back into straight colour for the
            // output bytes.
            const double straight[3] = {premul.r / alpha, premul.g / alpha, premul.b / alpha};
            for (int c = 0; c < 3; ++c) o[c] = static_cast<uint8_t>(std::lround(clamp01(straight[c]) * 255.0));
            o[3] = static_cast<uint8_t>(std::lround(clamp01(alpha) * 255.0));
        }
    }
}

}  // namespace fxrender
