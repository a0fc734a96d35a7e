#pragma once
// A control's position and size in logical pixels. Plain data, free of any
// toolkit, so layout arithmetic can use it without a display.

struct TBounds {
    float X;
    float Y;
    float Width;
    float Height;
};
