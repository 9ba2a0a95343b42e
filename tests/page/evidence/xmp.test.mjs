import { test } from 'node:test';
import assert from 'node:assert/strict';
import { xmpFacts, xmpProp, xmlText } from '../../../page/evidence/xmp.js';

test('xmlText: numeric references first, named entities after, &amp; last', () => {
  const cases = [
    ['&#233;t&#xE9; &#x6C34;', 'été 水'],
    ['a cat &#x1F63A; &#128570;', 'a cat 😺 😺'], // beyond 16 bits: the whole code point
    ['&#x110000; &#99999999;', '&#x110000; &#99999999;'], // not code points: left as written
    ['a &lt;b&gt; &quot;c&quot; &apos;d&apos;', 'a <b> "c" \'d\''],
    ['&amp;lt;', '&lt;'], // an escaped entity stays escaped once
    ['&#38;#65;', '&#65;'],
    ['&unknown; & plain', '&unknown; & plain'],
  ];
  for (const [input, want] of cases) assert.equal(xmlText(input), want, input);
});

test('xmpProp: attribute, empty element and element forms, any prefix, in order of discovery', () => {
  const cases = [
    [
      'attribute, double quotes',
      '<rdf:Description xmp:CreatorTool="Adobe Firefly"/>',
      'CreatorTool',
      ['Adobe Firefly'],
    ],
    [
      'attribute, single quotes and spaces',
      "<d\n  ns1.x-y_z:CreatorTool = 'Tool &amp; Co'/>",
      'CreatorTool',
      ['Tool & Co'],
    ],
    ['case-insensitive name', '<d xmp:creatortool="a"/>', 'CreatorTool', ['a']],
    ['no prefix', '<d CreatorTool="a"/>', 'CreatorTool', ['a']],
    ['longer name is not the property', '<d xmp:CreatorToolkit="a" xmp:CreatorTool.x="b"/>', 'CreatorTool', []],
    ['attribute needs a white space before it', '<d x="1"xmp:CreatorTool="a"/>', 'CreatorTool', []],
    [
      'empty element with rdf:resource',
      '<Iptc4xmpExt:DigitalSourceType rdf:resource="http://cv.iptc.org/newscodes/digitalsourcetype/trainedAlgorithmicMedia"/>',
      'DigitalSourceType',
      ['http://cv.iptc.org/newscodes/digitalsourcetype/trainedAlgorithmicMedia'],
    ],
    ['element with text', '<xmp:CreatorTool>  Midjourney  </xmp:CreatorTool>', 'CreatorTool', ['Midjourney']],
    [
      'element with rdf:li items',
      '<dc:creator><rdf:Seq><rdf:li>A</rdf:li><rdf:li xml:lang="fr">B</rdf:li><rdf:li>A</rdf:li></rdf:Seq></dc:creator>',
      'creator',
      ['A', 'B'],
    ],
    [
      'element with tags stripped',
      '<x:AIPromptInformation><b>a <i>starfish</i></b></x:AIPromptInformation>',
      'AIPromptInformation',
      ['a starfish'],
    ],
    ['closing tag with another prefix', '<a:Software>GIMP</b:Software>', 'Software', ['GIMP']],
    [
      'element with rdf:resource and content',
      '<x:DigitalSourceType rdf:resource="r1">r2</x:DigitalSourceType>',
      'DigitalSourceType',
      ['r1', 'r2'],
    ],
    ['empty values are dropped', '<d xmp:CreatorTool=""/><xmp:CreatorTool> </xmp:CreatorTool>', 'CreatorTool', []],
    [
      'attribute values come before element values',
      '<xmp:CreatorTool>B</xmp:CreatorTool><d xmp:CreatorTool="A"/>',
      'CreatorTool',
      ['A', 'B'],
    ],
  ];
  for (const [what, text, name, want] of cases) assert.deepEqual(xmpProp(text, name), want, what);
});

test('xmpProp reads only the first 131072 characters and stays fast on hostile packets', () => {
  const late = ' '.repeat(131072) + '<d xmp:CreatorTool="late"/>';
  assert.deepEqual(xmpProp(late, 'CreatorTool'), []);
  const hostile = '<xmp:CreatorTool '.repeat(8000) + '<xmp:CreatorTool>' + 'x'.repeat(100000);
  const t0 = performance.now();
  assert.deepEqual(xmpProp(hostile, 'CreatorTool'), []);
  assert.ok(performance.now() - t0 < 2000, 'bounded search');
});

test('xmpFacts: source types, tools in CreatorTool / softwareAgent / Software order, AI system and prompt', () => {
  const packet = `<x:xmpmeta><rdf:RDF><rdf:Description
    xmp:CreatorTool="Adobe Photoshop 25.4 (Windows)" tiff:Software="Adobe Photoshop 25.4 (Windows)"
    Iptc4xmpExt:DigitalSourceType="http://cv.iptc.org/newscodes/digitalsourcetype/compositeWithTrainedAlgorithmicMedia">
    <xmpMM:History><rdf:Seq><rdf:li stEvt:action="created" stEvt:softwareAgent="Adobe Firefly"/></rdf:Seq></xmpMM:History>
    <Iptc4xmpExt:AISystemUsed>Stable Diffusion XL</Iptc4xmpExt:AISystemUsed>
    <Iptc4xmpExt:AIPromptInformation>a starfish &amp; sand</Iptc4xmpExt:AIPromptInformation>
  </rdf:Description></rdf:RDF></x:xmpmeta>`;
  assert.deepEqual(xmpFacts(packet), {
    sourceTypes: ['http://cv.iptc.org/newscodes/digitalsourcetype/compositeWithTrainedAlgorithmicMedia'],
    tools: ['Adobe Photoshop 25.4 (Windows)', 'Adobe Firefly'],
    aiSystems: ['Stable Diffusion XL'],
    aiPrompts: ['a starfish & sand'],
  });
  assert.deepEqual(xmpFacts(null), { sourceTypes: [], tools: [], aiSystems: [], aiPrompts: [] });
});

test('xmpProp: values after thousands of openings that never close, never end or self-close', () => {
  const tail = '<a:DigitalSourceType><rdf:Bag><rdf:li>trainedAlgorithmicMedia</rdf:li></rdf:Bag></a:DigitalSourceType>';
  const cases = [
    ['unclosed elements', '<a:DigitalSourceType>'.repeat(5000) + 'x'.repeat(8001) + tail],
    ['openings without ">"', '<a:DigitalSourceType '.repeat(5000) + '>' + 'x'.repeat(8001) + tail],
    ['empty elements', '<a:DigitalSourceType/>'.repeat(5000) + tail],
    ['unclosed items', `<a:DigitalSourceType>${'<rdf:li>'.repeat(400)}</a:DigitalSourceType>` + tail],
  ];
  for (const [what, packet] of cases)
    assert.deepEqual(xmpProp(packet, 'DigitalSourceType').slice(-1), ['trainedAlgorithmicMedia'], what);
});
