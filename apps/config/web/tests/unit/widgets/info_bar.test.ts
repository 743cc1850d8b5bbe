import { createSSRApp, h } from 'vue';
import { renderToString } from 'vue/server-renderer';
import { describe, expect, it } from 'vitest';
import InfoBar from '../../../src/components/widgets/InfoBar.vue';

async function render(props: { message: string; title?: string; severity?: string; disabled?: boolean }): Promise<string> {
  return renderToString(createSSRApp({ render: () => h(InfoBar, props) }));
}

describe('InfoBar', () => {
  it.each([
    [undefined, 'info', 'info'],
    ['info', 'info', 'info'],
    ['success', 'success', 'checkCircle'],
    ['warning', 'warning', 'warning'],
    ['error', 'error', 'errorCircle'],
    ['critical', 'info', 'info'],
  ])('severity %s is shown as %s with the %s icon', async (severity, shown, icon) => {
    const html = await render({ message: 'M', severity });
    expect(html).toContain(`data-severity="${shown}"`);
    expect(html).toContain(`info-bar--${shown}`);
    expect(html).toMatch(new RegExp(`app-icon--${icon}[ "]`));
  });

  it('shows the title before the message, and the dimmed look only when disabled', async () => {
    const plain = await render({ message: '托盘图标已关闭' });
    expect(plain).not.toContain('info-bar__title');
    expect(plain).not.toContain('aria-disabled');
    const full = await render({ message: '托盘图标已关闭', title: '注意', disabled: true });
    expect(full.indexOf('注意')).toBeGreaterThan(-1);
    expect(full.indexOf('注意')).toBeLessThan(full.indexOf('托盘图标已关闭'));
    expect(full).toContain('info-bar--disabled');
    expect(full).toContain('aria-disabled="true"');
  });
});
