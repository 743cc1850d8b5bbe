import { createApp } from 'vue';
import App from './App.vue';
import { app_bridge, inside_app } from './backend';
import { installFocusReport } from './native/focus';
import { installGuards } from './native/guards';
import { install_close_substitutes } from './store/close';
import { before_mount, start_page } from './store';
import './style.css';

installGuards();
if (inside_app) {
  const bridge = app_bridge();
  bridge.start();
  installFocusReport(bridge);
  install_close_substitutes(bridge);
}
before_mount();
createApp(App).mount('#app');
start_page();
