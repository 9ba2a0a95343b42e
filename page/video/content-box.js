// The content rectangle of a picture framed by dark bars (letterboxed thumbnails,
// video stills with black bands). Pure: grey values in, fractions out.
const DARK = 26; // a row or column is a bar when every value is below this
const MOST = 0.96; // a rectangle this close to the whole picture is the whole picture
const LEAST = 0.2; // a band thinner than this is a dark picture, not a framed one

// gray: width × height values row by row. Returns {x, y, w, h} as fractions.
export function contentBox(gray, width, height) {
  const whole = { x: 0, y: 0, w: 1, h: 1 };
  if (!(width > 0 && height > 0) || !gray || gray.length < width * height) return whole;
  const rowDark = (y) => {
    for (let x = 0, i = y * width; x < width; x++, i++) if (!(gray[i] < DARK)) return false;
    return true;
  };
  const colDark = (x) => {
    for (let y = 0, i = x; y < height; y++, i += width) if (!(gray[i] < DARK)) return false;
    return true;
  };
  let top = 0;
  let bottom = height - 1;
  let left = 0;
  let right = width - 1;
  while (top < bottom && rowDark(top)) top++;
  while (bottom > top && rowDark(bottom)) bottom--;
  while (left < right && colDark(left)) left++;
  while (right > left && colDark(right)) right--;
  const box = {
    x: left / width,
    y: top / height,
    w: (right - left + 1) / width,
    h: (bottom - top + 1) / height,
  };
  if (box.w * box.h > MOST || box.w < LEAST || box.h < LEAST) return whole;
  return box;
}
