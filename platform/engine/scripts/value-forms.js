// Shared by the read and the restore: the tagged forms of values plain JSON
// cannot hold, and a promise for an IndexedDB request. Run before either,
// in the same function body.
const typedArrays = {i8: 'Int8Array', ui8: 'Uint8Array', ui8c: 'Uint8ClampedArray', i16: 'Int16Array',
  ui16: 'Uint16Array', i32: 'Int32Array', ui32: 'Uint32Array', f32: 'Float32Array', f64: 'Float64Array',
  bi64: 'BigInt64Array', bui64: 'BigUint64Array'};
const kindOf = (value) => Object.prototype.toString.call(value).slice(8, -1);
class Uncarried extends Error {}
const request = (r) => new Promise((resolve, reject) => {
  r.onsuccess = () => resolve(r.result);
  r.onerror = () => reject(r.error);
});
