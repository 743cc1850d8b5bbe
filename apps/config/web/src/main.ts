import { createApp } from 'vue';
import App from './App.vue';
import { Bridge } from './native/bridge';
import { installFocusReport } from './native/focus';
import { installGuards } from './native/guards';
import './style.css';

installGuards();
const bridge = new Bridge();
bridge.start();
installFocusReport(bridge);
createApp(App, { bridge }).mount('#app');
